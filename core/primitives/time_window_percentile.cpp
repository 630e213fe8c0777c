/*
 * Keeps timed samples in a circular queue and their counts in a histogram; a push drops expired
 * samples from both before it adds the new one.
 */
#include "core/primitives/time_window_percentile.hpp"

#include "core/primitives/saturating.hpp"

namespace kelvane::primitives {

TimeWindowPercentile::TimeWindowPercentile(std::size_t bins, std::uint64_t window_us)
    : hist_(bins), window_us_(window_us) {}

void TimeWindowPercentile::pop_front() {
    front_ = front_ + 1 == slots_.size() ? 0 : front_ + 1;
    --size_;
}

void TimeWindowPercentile::push_back(Entry e) {
    if (size_ == slots_.size()) {
        // Full: move the entries, oldest first, into storage twice as large.
        std::vector<Entry> grown(slots_.empty() ? 16 : slots_.size() * 2);
        // entry() reads through the old front_ and storage size, so the copy must precede the swap
        // and the reset of front_.
        for (std::size_t i = 0; i < size_; ++i) grown[i] = entry(i);
        slots_ = std::move(grown);
        front_ = 0;
    }
    const std::size_t at = front_ + size_;
    slots_[at < slots_.size() ? at : at - slots_.size()] = e;
    ++size_;
}

void TimeWindowPercentile::push(std::uint64_t time_us, double x) {
    const bool was_empty = size_ == 0;
    const std::uint64_t cutoff = saturating_sub(time_us, window_us_);
    // Expiry stops at the first entry still inside the window, so a late-stamped older entry
    // behind it waits.
    while (size_ > 0 && entry(0).time_us < cutoff) {
        hist_.remove(entry(0).value);
        if (total_ > 0) --total_;
        pop_front();
    }
    if (was_empty || size_ == 0 || hist_.outside(x)) {
        // x is not queued yet, so the recount leaves it out and the add below counts it once.
        hist_.rebuild_around(x, [&](auto&& f) { for_each_value(f); });
    }
    hist_.add(x);
    ++total_;
    push_back(Entry{time_us, x});
    ++pushes_;
    if (pushes_ % kPeriodicRebuildPushes == 0) {
        // Here x is already queued, so the recount includes it.
        hist_.periodic_rebuild([&](auto&& f) { for_each_value(f); });
    }
}

double TimeWindowPercentile::rank(double x) const { return hist_.rank(x, static_cast<double>(total_)); }

}  // namespace kelvane::primitives
