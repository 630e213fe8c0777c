/*
 * Compares the two newest completed epochs of a price series and an indicator series; the running
 * epoch takes no part.
 */
#include "core/primitives/extremes_tracker.hpp"

namespace kelvane::primitives {

bool detect_divergence(const ExtremesTracker& price, const ExtremesTracker& indicator) {
    if (price.highs.count() < 2 || price.lows.count() < 2 || indicator.highs.count() < 2 ||
        indicator.lows.count() < 2) {
        return false;
    }
    // Index 0 is the newest: price lows 10 then 9 against indicator lows 20 then 25 are bullish.
    const bool bullish = price.lows.get(1) > price.lows.get(0) && indicator.lows.get(0) > indicator.lows.get(1);
    if (bullish) return true;
    return price.highs.get(0) > price.highs.get(1) && indicator.highs.get(1) > indicator.highs.get(0);
}

}  // namespace kelvane::primitives
