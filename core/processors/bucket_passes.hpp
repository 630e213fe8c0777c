// Arithmetic of the volume-bucket loops of `VpinProcessor` and `KyleLambdaProcessor`.
//
// A trade's excess e completes one bucket of size b per pass while e ≥ b. For a trade far larger
// than a bucket those passes are advanced in one step instead of one by one:
//
//   auto [passes, left] = split_passes(excess, bucket_size);
//
// `passes` counts the buckets (as a double: it may exceed any integer counter for absurd sizes)
// and `left`, in [0, b), is the excess after them: e − passes × b with one rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvane::processors {

struct PassSplit {
    double passes = 0.0;
    double left = 0.0;
};

// e ≥ 0 and b > 0, both finite. (Not fmod: its time grows with the quotient's size.)
inline PassSplit split_passes(double e, double b) {
    double passes = std::floor(e / b);
    double left = std::fma(-passes, b, e);
    if (left < 0.0) {
        passes -= 1.0;
        left += b;
    } else if (left >= b) {
        passes += 1.0;
        left -= b;
    }
    return {passes, std::clamp(left, 0.0, std::nextafter(b, 0.0))};
}

// counter + n, saturating at the largest u64 (n ≥ 0).
inline std::uint64_t saturating_add(std::uint64_t counter, double n) {
    constexpr double kLimit = 18446744073709549568.0;  // largest double below 2^64
    const double room = static_cast<double>(std::numeric_limits<std::uint64_t>::max() - counter);
    if (!(n < room) || !(n < kLimit)) return std::numeric_limits<std::uint64_t>::max();
    return counter + static_cast<std::uint64_t>(n);
}

}  // namespace kelvane::processors
