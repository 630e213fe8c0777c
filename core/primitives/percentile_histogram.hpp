// The histogram behind both percentile structures: B bins over a range [lo, hi] that follows the
// samples, and the rank of a value among the counted ones.
//
// The range starts empty (lo the largest finite f64, hi its negative). `rebuild_around(x, …)`
// widens it to take x in, with a margin of 20 % of the new span (1.0 around a lone zero, 20 % of
// |x| around another lone value) and never shrinks it; `periodic_rebuild(…)` narrows it to the
// held samples' minimum and maximum with a 10 % margin. Both recount the samples they are given.
// A NaN value falls into bin 0; a NaN bound is replaced in a rebuild.
#pragma once

#include "core/primitives/min_max.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kelvane::primitives {

class PercentileHistogram {
public:
    // `bins` is at least 1.
    explicit PercentileHistogram(std::size_t bins) : hist_(bins == 0 ? 1 : bins) {}

    std::size_t bin(double v) const;

    void add(double v) { add_to(bin(v)); }
    // Decreases the count of v's bin, not below 0.
    void remove(double v) { remove_from(bin(v)); }
    // The same, for a value whose bin `b` (< bins()) under the current range is known.
    void add_to(std::size_t b) { ++hist_[b]; }
    void remove_from(std::size_t b) {
        auto& c = hist_[b];
        if (c > 0) --c;
    }

    // (Counts of the bins below x's bin + half the count of x's bin) / total; 0.0 for total 0.
    double rank(double x, double total) const { return total == 0.0 ? 0.0 : rank_in(bin(x), total); }
    // The same for a value whose bin `b` is known, with a total that is not 0.
    double rank_in(std::size_t b, double total) const;
    // The same, knowing that the bins count `counted` samples in all: the counts below b are found
    // from whichever end is nearer.
    double rank_in(std::size_t b, double total, std::uint64_t counted) const;

    // Widens the range around x and recounts the samples that `for_each` visits
    // (for_each(f) calls f(value) once per sample; f gives back the sample's bin in the new range).
    template <class ForEach>
    void rebuild_around(double x, ForEach&& for_each) {
        const double l = min_of(x, lo_);
        const double h = max_of(x, hi_);
        double m;
        if (l != h) {
            m = 0.2 * (h - l);
        } else {
            m = std::fabs(x) < 1e-10 ? 1.0 : 0.2 * std::fabs(x);
        }
        lo_ = l - m;
        hi_ = h + m;
        recount(for_each);
    }

    // Fits the range to the samples' minimum and maximum with a 10 % margin and recounts them;
    // nothing changes when all of them are equal (or there are none).
    template <class ForEach>
    void periodic_rebuild(ForEach&& for_each) {
        double mn = std::numeric_limits<double>::infinity();
        double mx = -std::numeric_limits<double>::infinity();
        for_each([&](double v) {
            mn = min_of(mn, v);
            mx = max_of(mx, v);
        });
        if (!(mx > mn)) return;
        const double m = 0.1 * (mx - mn);
        lo_ = mn - m;
        hi_ = mx + m;
        recount(for_each);
    }

    double lo() const { return lo_; }
    double hi() const { return hi_; }
    std::size_t bins() const { return hist_.size(); }
    std::span<const std::uint32_t> hist() const { return hist_; }
    // Whether v lies outside [lo, hi] (false for NaN).
    bool outside(double v) const { return v < lo_ || v > hi_; }

private:
    template <class ForEach>
    void recount(ForEach&& for_each) {
        for (auto& c : hist_) c = 0;
        for_each([&](double v) {
            const std::size_t b = bin(v);
            add_to(b);
            return b;
        });
    }

    std::vector<std::uint32_t> hist_;
    double lo_ = std::numeric_limits<double>::max();
    double hi_ = -std::numeric_limits<double>::max();
};

}  // namespace kelvane::primitives
