// Integer arithmetic that stops at the bounds instead of wrapping, and float-to-integer
// conversions that saturate: NaN and values below the range give the lowest value (0 for an
// unsigned type), values beyond it the largest.
//
//   saturating_sub(now_us, start_us)      // 0 when start is later than now
//   saturating_cast<std::uint64_t>(q)     // NaN -> 0, -3.5 -> 0, 1e300 -> UINT64_MAX
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace kelvane::primitives {

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Truncates toward zero, like a plain conversion, within the range of I.
template <std::integral I>
constexpr I saturating_cast(double v) {
    if (std::isnan(v)) return 0;
    // The bounds as doubles: the lowest is exact (0 or -2^k); the largest rounds up to 2^k, so
    // anything at or above it saturates.
    constexpr double lo = static_cast<double>(std::numeric_limits<I>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::lowest();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

}  // namespace kelvane::primitives
