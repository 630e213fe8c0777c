#include "core/primitives/rolling_percentile.hpp"

namespace kelvane::primitives {

RollingPercentile::RollingPercentile(std::size_t capacity, std::size_t bins) : samples_(capacity), hist_(bins) {}

void RollingPercentile::push(double x) {
    const bool full = samples_.is_full();
    // The sample this push replaces leaves the histogram first.
    if (full) hist_.remove(samples_.next_slot());
    if (samples_.is_empty() || hist_.outside(x)) {
        // Recount the samples that stay: all but the one being replaced (the oldest).
        hist_.rebuild_around(x, [&](auto&& f) { samples_.for_each_but_oldest(full ? 1 : 0, f); });
    }
    hist_.add(x);
    samples_.push(x);
    ++pushes_;
    if (pushes_ % samples_.capacity() == 0) {
        hist_.periodic_rebuild([&](auto&& f) { samples_.for_each(f); });
    }
}

double RollingPercentile::rank(double x) const {
    if (samples_.is_empty()) return 0.0;
    return hist_.rank(x, static_cast<double>(samples_.count()));
}

}  // namespace kelvane::primitives
