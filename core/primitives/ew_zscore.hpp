// Exponentially weighted mean and variance of a series, and the z-score of its newest value
// against the updated mean. The first value gives z = 0; a deviation below 1e-10 gives z = 0.
//
//   EwZScore level_z = EwZScore::with_span(400);
//   double z = level_z.update(detrended);
#pragma once

#include <cmath>

namespace kelvane::primitives {

struct EwZScore {
    double mean = 0.0;
    double var = 0.0;
    double alpha = 0.0;
    bool initialized = false;

    static constexpr EwZScore with_alpha(double alpha) { return EwZScore{0.0, 0.0, alpha, false}; }
    static constexpr EwZScore with_span(double span) { return with_alpha(2.0 / (span + 1.0)); }

    // Returns the z-score of x.
    double update(double x) {
        if (!initialized) {
            mean = x;
            var = 0.0;
            initialized = true;
            return 0.0;
        }
        const double d = x - mean;
        const double i = alpha * d;
        mean = mean + i;
        var = (1.0 - alpha) * (var + d * i);
        const double s = std::sqrt(var);
        return s < 1e-10 ? 0.0 : (x - mean) / s;
    }

    // Back to the state of construction (alpha kept).
    void reset() {
        mean = 0.0;
        var = 0.0;
        initialized = false;
    }
};

}  // namespace kelvane::primitives
