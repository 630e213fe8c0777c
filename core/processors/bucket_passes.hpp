// Arithmetic of the volume-bucket loops of `VpinProcessor` and `KyleLambdaProcessor`.
//
// A trade's excess e completes one bucket of size b per pass while e ≥ b. For a trade far larger
// than a bucket those passes are advanced in one step instead of one by one:
//
//   auto [passes, left] = split_passes(excess, bucket_size);
//
// `passes` counts the buckets (as a double: it may exceed any integer counter for absurd sizes)
// and `left` is the excess after them, computed exactly as e − passes × b with fmod.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvane::processors {

struct PassSplit {
    double passes = 0.0;
    double left = 0.0;
};

// e ≥ 0 and b > 0, both finite.
inline PassSplit split_passes(double e, double b) {
    const double left = std::fmod(e, b);
    return {std::round((e - left) / b), left};
}

// counter + n, saturating at the largest u64 (n ≥ 0).
inline std::uint64_t saturating_add(std::uint64_t counter, double n) {
    constexpr double kLimit = 18446744073709549568.0;  // largest double below 2^64
    const double room = static_cast<double>(std::numeric_limits<std::uint64_t>::max() - counter);
    if (!(n < room) || !(n < kLimit)) return std::numeric_limits<std::uint64_t>::max();
    return counter + static_cast<std::uint64_t>(n);
}

}  // namespace kelvane::processors
