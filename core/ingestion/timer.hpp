// The engine's 100 ms clock: one `Event::Tick` with the wall-clock time every 100 ms.
//
// The first tick is sent at once. Ticks that fall due while a send waits on a full channel are
// not skipped: they follow back to back until the schedule has caught up, each with the time of
// its own send. The task ends, without a log, when the engine channel is closed.
//
//   platform::rt::spawn(run_timer(event_tx));
#pragma once

#include "core/events/event.hpp"
#include "core/ingestion/wall_clock.hpp"
#include "platform/rt.hpp"

#include <chrono>
#include <string_view>

namespace kelvane::ingestion {

inline constexpr std::string_view kTimerTarget = "kelvane::ingestion::timer";
inline constexpr std::chrono::milliseconds kTickPeriod{100};

using EventSender = platform::rt::Sender<events::Event>;

platform::rt::Task<void> run_timer(EventSender event_tx, WallClock clock = {});

}  // namespace kelvane::ingestion
