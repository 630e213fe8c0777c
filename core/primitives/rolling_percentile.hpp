// The rank of a value among the last N samples, from a histogram of B bins.
//
//   RollingPercentile vol(500, 50);
//   vol.push(realised_vol);
//   double p = vol.rank(realised_vol);  // in [0, 1]; samples in x's own bin count half
//
// A push costs O(1) except for a range rebuild (O(N)): when a value falls outside the range, and
// once every N pushes to narrow the range again. Each sample's bin is kept with it, so the sample
// a push replaces leaves its bin without a new computation, and the rank of the value just pushed
// reuses its bin. Nothing allocates after construction.
#pragma once

#include "core/primitives/percentile_histogram.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kelvane::primitives {

class RollingPercentile {
public:
    // `capacity` (N) and `bins` (B) are at least 1.
    RollingPercentile(std::size_t capacity, std::size_t bins);

    void push(double x);
    // The share of held samples below x, those in x's bin counting half; 0.0 when empty.
    double rank(double x) const;

    std::size_t count() const { return samples_.count(); }
    std::uint64_t pushes() const { return pushes_; }
    double lo() const { return hist_.lo(); }
    double hi() const { return hist_.hi(); }
    std::size_t bins() const { return hist_.bins(); }
    std::span<const std::uint32_t> hist() const { return hist_.hist(); }
    const RingBuffer<double>& samples() const { return samples_; }

    // What the last push did to the bins: recounted them all (a range rebuild), or took the
    // replaced sample out of `removed_bin` (when `removed`) and put the new one into `added_bin`.
    struct PushChange {
        bool recounted = false;
        bool removed = false;
        std::size_t removed_bin = 0;
        std::size_t added_bin = 0;
    };
    const PushChange& last_push() const { return last_push_; }

private:
    // Visits the held samples but the `skip` oldest for a histogram rebuild: f(value) of a recount
    // gives the sample's bin in the new range, which is kept as the sample's.
    template <class F>
    void visit_samples(std::size_t skip, F&& f) {
        samples_.for_each_slot_but_oldest(skip, [&](std::size_t slot, double v) {
            if constexpr (std::is_void_v<decltype(f(v))>) {
                f(v);
            } else {
                bins_[slot] = static_cast<std::uint32_t>(f(v));
            }
        });
    }

    RingBuffer<double> samples_;
    std::vector<std::uint32_t> bins_;  // the bin of the sample in each slot of `samples_`, in the current range
    PercentileHistogram hist_;
    std::uint64_t pushes_ = 0;
    PushChange last_push_;
};

}  // namespace kelvane::primitives
