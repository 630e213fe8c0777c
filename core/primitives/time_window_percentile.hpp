// The rank of a value among the samples of the last W µs, from a histogram of B bins.
//
//   TimeWindowPercentile p(200, 1'800'000'000);  // 30 minutes
//   p.push(now_us, vpin);
//   double r = p.rank(vpin);
//
// A sample exactly W µs older than the newest push stays; one µs older leaves. The queue of
// samples is the one structure of the engine that grows: its storage doubles when the window
// holds more samples than ever before and is reused after that, so a steady stream of samples
// allocates nothing. A push costs O(1) amortised except for a range rebuild (O(samples held)).
#pragma once

#include "core/primitives/percentile_histogram.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::primitives {

class TimeWindowPercentile {
public:
    static constexpr std::uint64_t kPeriodicRebuildPushes = 500;

    // `bins` is at least 1.
    TimeWindowPercentile(std::size_t bins, std::uint64_t window_us);

    void push(std::uint64_t time_us, double x);
    // The share of counted samples below x, those in x's bin counting half; 0.0 when none.
    double rank(double x) const;

    struct Entry {
        std::uint64_t time_us = 0;
        double value = 0.0;
    };

    std::size_t size() const { return size_; }
    // The i-th oldest held entry, i < size().
    const Entry& entry(std::size_t i) const {
        const std::size_t at = front_ + i;
        return slots_[at < slots_.size() ? at : at - slots_.size()];
    }
    std::uint32_t total() const { return total_; }
    std::uint64_t pushes() const { return pushes_; }
    std::uint64_t window_us() const { return window_us_; }
    double lo() const { return hist_.lo(); }
    double hi() const { return hist_.hi(); }
    std::size_t bins() const { return hist_.bins(); }
    std::span<const std::uint32_t> hist() const { return hist_.hist(); }

private:
    void pop_front();
    void push_back(Entry e);
    // Calls f on every held value, oldest first.
    template <class F>
    void for_each_value(F&& f) const {
        const std::size_t end = front_ + size_;
        const std::size_t first_end = end < slots_.size() ? end : slots_.size();
        for (std::size_t i = front_; i < first_end; ++i) f(slots_[i].value);
        for (std::size_t i = 0; i + slots_.size() < end; ++i) f(slots_[i].value);
    }

    // A circular queue over `slots_`: `size_` entries starting at `front_`.
    std::vector<Entry> slots_;
    std::size_t front_ = 0;
    std::size_t size_ = 0;
    PercentileHistogram hist_;
    std::uint64_t window_us_;
    std::uint64_t pushes_ = 0;
    std::uint32_t total_ = 0;
};

}  // namespace kelvane::primitives
