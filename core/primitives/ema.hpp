// Exponential moving average. The first value is taken as it is; each later one moves the average
// by `alpha` of the difference. A span N gives alpha 2/(N+1).
//
//   Ema trend = Ema::with_span(800);   // alpha 2/801
//   trend.update(cvd);
#pragma once

namespace kelvane::primitives {

struct Ema {
    double value = 0.0;
    double alpha = 0.0;
    bool initialized = false;

    static constexpr Ema with_alpha(double alpha) { return Ema{0.0, alpha, false}; }
    static constexpr Ema with_span(double span) { return with_alpha(2.0 / (span + 1.0)); }

    // Returns the new value.
    constexpr double update(double x) {
        if (initialized) {
            value = (1.0 - alpha) * value + alpha * x;
        } else {
            value = x;
            initialized = true;
        }
        return value;
    }

    // Back to the state of construction (alpha kept).
    constexpr void reset() {
        value = 0.0;
        initialized = false;
    }
};

}  // namespace kelvane::primitives
