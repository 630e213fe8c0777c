// The open-candle table of the market task: the last candle seen of each RSI interval, and the
// close time of the last candle of each interval fed to the engine.
//
// The candle stream repeats the forming candle of an interval with every change; a candle is
// complete when the first update of the next candle of its interval arrives (a different open
// time, whatever its order). Only then is it reported, with its last close. The candle backfill
// after a reconnect feeds closed candles through `take_backfilled` into the same record, so that
// every candle reaches the RSI once: a candle that closes no later than the last one fed of its
// interval is never fed again, whichever road it comes by.
//
//   if (auto done = table.update(RsiInterval::OneMinute, c.t, close, c.T)) send(*done);
//   if (table.take_backfilled(RsiInterval::OneMinute, c.T)) send(candle);
#pragma once

#include "core/events/external_event.hpp"
#include "core/events/rsi_interval.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace kelvane::ingestion {

class OpenCandles {
public:
    // Takes one candle update: the completed previous candle of the interval when `open_time`
    // differs from the stored one (none for the first candle, a stored open time of 0, or the same
    // open time, which only replaces the close and close time), unless that candle was fed already.
    std::optional<events::ExternalEvent::Candle> update(events::RsiInterval interval, std::uint64_t open_time,
                                                        double close, std::uint64_t close_time);

    // A closed candle of the backfill (close time in ms): true, and recorded as fed, unless a
    // candle of the interval closing at that time or later was fed already.
    bool take_backfilled(events::RsiInterval interval, std::uint64_t close_time);

    // Forgets the open candle of every interval: the next update of each starts afresh. What was
    // fed stays recorded.
    void clear() { entries_ = {}; }

    bool empty() const;

private:
    struct Entry {
        std::uint64_t open_time = 0;   // ms
        double close = 0.0;
        std::uint64_t close_time = 0;  // ms
    };
    bool take(events::RsiInterval interval, std::uint64_t close_time);

    std::array<std::optional<Entry>, events::kRsiIntervalCount> entries_{};
    // Close time (ms) of the last candle fed per interval; 0 before the first.
    std::array<std::uint64_t, events::kRsiIntervalCount> fed_close_{};
};

}  // namespace kelvane::ingestion
