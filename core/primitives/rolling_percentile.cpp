#include "core/primitives/rolling_percentile.hpp"

#include <bit>

namespace kelvane::primitives {

RollingPercentile::RollingPercentile(std::size_t capacity, std::size_t bins)
    : samples_(capacity), bins_(samples_.capacity()), hist_(bins) {}

void RollingPercentile::push(double x) {
    const bool full = samples_.is_full();
    const std::size_t slot = samples_.head();  // where x goes: the oldest sample's slot when full
    PushChange change;
    // The sample this push replaces leaves the histogram first.
    if (full) {
        change.removed = true;
        change.removed_bin = bins_[slot];
        hist_.remove_from(change.removed_bin);
    }
    if (samples_.is_empty() || hist_.outside(x)) {
        // Recount the samples that stay: all but the one being replaced (the oldest).
        hist_.rebuild_around(x, [&](auto&& f) { visit_samples(full ? 1 : 0, f); });
        change.recounted = true;
    }
    const std::size_t b = hist_.bin(x);
    hist_.add_to(b);
    change.added_bin = b;
    bins_[slot] = static_cast<std::uint32_t>(b);
    samples_.push(x);
    ++pushes_;
    if (pushes_ % samples_.capacity() == 0) {
        hist_.periodic_rebuild([&](auto&& f) { visit_samples(0, f); });
        change.recounted = true;
    }
    last_push_ = change;
}

double RollingPercentile::rank(double x) const {
    if (samples_.is_empty()) return 0.0;
    // The value just pushed, the one usually asked about, has its bin kept in the newest slot.
    const std::size_t newest = (samples_.head() == 0 ? samples_.capacity() : samples_.head()) - 1;
    const bool is_newest = std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(samples_.get(0));
    const std::size_t b = is_newest ? bins_[newest] : hist_.bin(x);
    // The bins always count exactly the held samples.
    return hist_.rank_in(b, static_cast<double>(samples_.count()), samples_.count());
}

}  // namespace kelvane::primitives
