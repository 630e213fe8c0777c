// The wall clock of the ingestion edge: microseconds since the Unix epoch.
//
// The ingestion tasks are the only place where the engine's inputs meet the local clock (tick
// times, asset-context times, the candle gap after a reconnect). They read it through a
// `WallClock`, so tests and replays can put a fake clock in its place:
//
//   std::uint64_t now_us = clock ? clock() : system_now_us();
#pragma once

#include <cstdint>
#include <functional>

namespace kelvane::ingestion {

using WallClock = std::function<std::uint64_t()>;

// The system clock, truncated to whole microseconds. A clock set before the Unix epoch reads as 0
// (after an ERROR "system clock before epoch").
std::uint64_t system_now_us();

// `clock` when set, else the system clock.
inline std::uint64_t now_us(const WallClock& clock) { return clock ? clock() : system_now_us(); }
inline std::uint64_t now_ms(const WallClock& clock) { return now_us(clock) / 1000; }

}  // namespace kelvane::ingestion
