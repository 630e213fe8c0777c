// The high and low of one series in each epoch, for the last K completed epochs, and the
// divergence test between a price series and an indicator series.
//
//   tracker.update(x);          // within the running epoch
//   tracker.advance_epoch();    // at an epoch boundary: the running high and low join the rings
//   if (detect_divergence(price_extremes, level_extremes)) ...
//
// NaN values are ignored by `update` (the running high is the larger of the two when one of them
// is NaN). An epoch in which no value was seen adds nothing to the rings.
#pragma once

#include "core/primitives/min_max.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace kelvane::primitives {

struct ExtremesTracker {
    // `epochs` (K) is at least 1; every tracker of the engine keeps 10.
    explicit ExtremesTracker(std::size_t epochs)
        : highs(epochs), lows(epochs) {}

    RingBuffer<double> highs;  // high of each completed epoch
    RingBuffer<double> lows;   // low of each completed epoch
    double current_high = -std::numeric_limits<double>::infinity();  // −∞: nothing seen this epoch
    double current_low = std::numeric_limits<double>::infinity();    // +∞: nothing seen this epoch

    void update(double x) {
        current_high = max_of(current_high, x);
        current_low = min_of(current_low, x);
    }
    // Closes the running epoch: its high and low are pushed and reset. Nothing happens when no
    // value was seen since the last epoch ended.
    void advance_epoch() {
        if (current_high == -std::numeric_limits<double>::infinity()) return;
        highs.push(current_high);
        lows.push(current_low);
        current_high = -std::numeric_limits<double>::infinity();
        current_low = std::numeric_limits<double>::infinity();
    }
};

// True for a bullish divergence (the price's newest low below its previous low while the
// indicator's newest low is above its previous one) or a bearish one (the price's newest high
// above its previous high while the indicator's newest high is below its previous one); false
// while any of the four rings holds fewer than two epochs. It does not say which one was found.
bool detect_divergence(const ExtremesTracker& price, const ExtremesTracker& indicator);

}  // namespace kelvane::primitives
