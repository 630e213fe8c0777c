// The 14-period RSI of one candle interval, fed with the closes of completed candles.
//
//   RsiProcessor rsi;
//   for (double close : closes) rsi.update(close);   // the first value after the 14th close
//   rsi.rsi;                                         // 50.0 until then
//
// The first 13 changes are averaged over 14 (not 13); from the 15th close on the averages are
// Wilder-smoothed.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvane::engine {

struct RsiProcessor {
    static constexpr std::uint64_t kPeriod = 14;

    std::optional<double> prev_close;
    double rsi = 50.0;
    double avg_gain = 0.0;
    double avg_loss = 0.0;
    std::uint64_t closes = 0;

    void update(double close);
};

}  // namespace kelvane::engine
