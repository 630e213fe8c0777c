// The open-candle table of one market connection: the last candle seen of each RSI interval.
//
// The candle stream repeats the forming candle of an interval with every change; a candle is
// complete when the first update of the next candle of its interval arrives (a different open
// time, whatever its order). Only then is it reported, once, with its last close.
//
//   if (auto done = table.update(RsiInterval::OneMinute, c.t, close, c.T)) send(*done);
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
    // open time, which only replaces the close and close time).
    std::optional<events::ExternalEvent::Candle> update(events::RsiInterval interval, std::uint64_t open_time,
                                                        double close, std::uint64_t close_time);

    // Forgets every interval: the next update of each starts afresh.
    void clear() { entries_ = {}; }

    bool empty() const;

private:
    struct Entry {
        std::uint64_t open_time = 0;   // ms
        double close = 0.0;
        std::uint64_t close_time = 0;  // ms
    };
    std::array<std::optional<Entry>, events::kRsiIntervalCount> entries_{};
};

}  // namespace kelvane::ingestion
