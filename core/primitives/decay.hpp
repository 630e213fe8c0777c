// The time-decay factor of the engine's decayed sums: exp(−0.693 × Δt / H), for an interval Δt
// and a half-life H, both in µs.
//
// The constant is 0.693 as the engine has always used it, not ln 2 (0.693147…): a value decays
// to 0.50007 of itself over one half-life, and the processors' outputs depend on exactly that.
//
//   buy *= decay_factor(elapsed_us(now_us, last_us), half_life_us);
#pragma once

#include "core/primitives/saturating.hpp"

#include <cmath>
#include <cstdint>

namespace kelvane::primitives {

inline constexpr double kDecayConstant = 0.693;

// Later time minus earlier time, 0 when the later one is in fact earlier.
constexpr std::uint64_t elapsed_us(std::uint64_t later_us, std::uint64_t earlier_us) {
    return saturating_sub(later_us, earlier_us);
}

inline double decay_factor(std::uint64_t dt_us, double half_life_us) {
    // No time passed (trades of one exchange message share their time): exp(−0) is exactly 1,
    // for every half-life that is a non-zero number.
    if (dt_us == 0 && half_life_us != 0.0 && !std::isnan(half_life_us)) return 1.0;
    return std::exp(-kDecayConstant * static_cast<double>(dt_us) / half_life_us);
}

}  // namespace kelvane::primitives
