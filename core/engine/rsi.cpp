/*
 * Both averages grow by a fourteenth of each change until the 14th close yields the first RSI;
 * after that each new change is blended into the running average.
 */
#include "core/engine/rsi.hpp"

#include <algorithm>

namespace kelvane::engine {

namespace {

// An average gain of 2 against a loss of 1 gives 100 − 100 / 3 ≈ 66.7. A loss average near zero
// would break the division, so it reads 100, even for closes that never moved.
double rsi_of(double avg_gain, double avg_loss) {
    if (avg_loss < 1e-14) return 100.0;
    return 100.0 - 100.0 / (1.0 + avg_gain / avg_loss);
}

}  // namespace

void RsiProcessor::update(double close) {
    if (!prev_close) {
        prev_close = close;
        closes = 1;
        return;
    }
    const double change = close - *prev_close;
    const double gain = std::max(change, 0.0);
    const double loss = std::max(-change, 0.0);
    prev_close = close;
    closes += 1;
    constexpr double n = static_cast<double>(kPeriod);
    if (closes > kPeriod) {
        avg_gain = ((n - 1.0) * avg_gain + gain) / n;
        avg_loss = ((n - 1.0) * avg_loss + loss) / n;
        rsi = rsi_of(avg_gain, avg_loss);
        return;
    }
    avg_gain += gain / n;
    avg_loss += loss / n;
    if (closes == kPeriod) rsi = rsi_of(avg_gain, avg_loss);
}

}  // namespace kelvane::engine
