/*
 * Advances the intensity by one trade at a time: the interval statistics learn the new gap first,
 * the old intensity then decays over it, and a refit may follow. Refitted parameters therefore
 * reach the branching output at once, but the intensity only from the next trade.
 */
#include "core/processors/hawkes.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::processors {

HawkesProcessor::HawkesProcessor()
    : intervals_(primitives::EwZScore::with_span(200)), intensity_z_(primitives::EwZScore::with_span(500)) {}

void HawkesProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    ++trade_count_;
    if (last_trade_time_ != 0 && trade.timestamp > last_trade_time_) {
        const double dt = static_cast<double>(trade.timestamp - last_trade_time_);
        intervals_.update(dt);
        const double m = intervals_.mean;
        const double s = std::sqrt(intervals_.var);
        intensity_ = (intensity_ - baseline_) * std::exp(-decay_ * dt) + baseline_ + excitation_;
        if (trade_count_ >= kRefitFirst && trade_count_ % kRefitEvery == 0 && m >= 1.0) {
            const double cv = s / (m + 1e-15);
            // Intervals no more irregular than a Poisson process (cv up to 1) give no
            // self-excitation. With cv = 2, n = 1 - 1/4 = 0.75, and a mean gap of 1,000,000 gives
            // a baseline of 0.25 / 1,000,000 = 2.5e-7.
            const double n = cv > 1.0 ? std::clamp(1.0 - 1.0 / (cv * cv), 0.0, 0.95) : 0.0;
            baseline_ = std::max((1.0 - n) / m, 1e-9);
            excitation_ = n * decay_;
        }
    } else {
        intensity_ = baseline_ + excitation_;
    }
    last_trade_time_ = trade.timestamp;

    outputs_.hawkes_intensity = intensity_;
    outputs_.hawkes_branching = decay_ > 1e-15 ? std::clamp(excitation_ / decay_, 0.0, 1.0) : 0.0;
    outputs_.hawkes_intensity_zscore = intensity_z_.update(intensity_);
    outputs_.hawkes_cascade = outputs_.hawkes_intensity_zscore > 2.0 && outputs_.hawkes_branching > 0.85;
}

}  // namespace kelvane::processors
