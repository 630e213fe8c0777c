// The asynchronous runtime in one include: tasks, channels, watch, async mutex, interval,
// select, sleeps and timeouts.
#pragma once

#include "platform/rt/channel.hpp"
#include "platform/rt/interval.hpp"
#include "platform/rt/mutex.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/watch.hpp"
