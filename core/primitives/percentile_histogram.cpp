/*
 * Maps values to bins of the current range and turns the bin counts into ranks.
 */
#include "core/primitives/percentile_histogram.hpp"

#include "core/primitives/saturating.hpp"

#include <algorithm>

namespace kelvane::primitives {

std::size_t PercentileHistogram::bin(double v) const {
    // The starting range is inverted, so every value lands in bin 0 until a rebuild.
    if (lo_ >= hi_) return 0;
    const std::size_t b = hist_.size();
    const double q = static_cast<double>(b) * (v - lo_) / (hi_ - lo_);
    // NaN and values below lo_ saturate to 0; v == hi_ gives b, which the min brings back to b -
    // 1.
    const std::uint64_t i = saturating_cast<std::uint64_t>(q);
    return static_cast<std::size_t>(std::min<std::uint64_t>(b - 1, i));
}

double PercentileHistogram::rank_in(std::size_t b, double total) const {
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < b; ++i) below += hist_[i];
    return (static_cast<double>(below) + 0.5 * static_cast<double>(hist_[b])) / total;
}

double PercentileHistogram::rank_in(std::size_t b, double total, std::uint64_t counted) const {
    if (b <= hist_.size() / 2) return rank_in(b, total);
    std::uint64_t above = 0;
    for (std::size_t i = b + 1; i < hist_.size(); ++i) above += hist_[i];
    // `counted` must equal the sum of all bins, or this unsigned subtraction wraps. Counts {2, 3,
    // 5} with b = 2 give 10 - 5 - 0 = 5.
    const std::uint64_t below = counted - hist_[b] - above;
    return (static_cast<double>(below) + 0.5 * static_cast<double>(hist_[b])) / total;
}

}  // namespace kelvane::primitives
