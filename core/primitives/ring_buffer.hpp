// A fixed-capacity circular buffer: a push overwrites the oldest element once the buffer is full.
// Storage is allocated once, at construction, with every slot value-initialised (zero).
//
//   RingBuffer<double> history(7);
//   history.push(x);
//   double newest = history.get(0), previous = history.get(1);  // i < count()
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelvane::primitives {

template <class T>
class RingBuffer {
public:
    // `capacity` is at least 1.
    explicit RingBuffer(std::size_t capacity) : buf_(capacity == 0 ? 1 : capacity) {}

    void push(const T& x) {
        buf_[head_] = x;
        head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
        if (count_ < buf_.size()) ++count_;
    }

    // The i-th newest element, 0 the newest: slot (capacity + head − 1 − i) mod capacity. Only for
    // i < count().
    const T& get(std::size_t i) const { return buf_[head_ > i ? head_ - 1 - i : buf_.size() + head_ - 1 - i]; }
    // The element the next push overwrites when the buffer is full (the oldest one then).
    const T& next_slot() const { return buf_[head_]; }

    std::size_t count() const { return count_; }
    std::size_t capacity() const { return buf_.size(); }
    std::size_t head() const { return head_; }
    bool is_empty() const { return count_ == 0; }
    bool is_full() const { return count_ == buf_.size(); }

    // Calls f on every held element, oldest first.
    template <class F>
    void for_each(F&& f) const {
        for_each_but_oldest(0, f);
    }
    // Calls f on the held elements but the `skip` oldest ones, oldest first.
    template <class F>
    void for_each_but_oldest(std::size_t skip, F&& f) const {
        if (skip >= count_) return;
        const std::size_t n = count_ - skip;
        // The n newest elements end just before `head`, wrapping around the start of the storage.
        const std::size_t first = head_ >= n ? head_ - n : buf_.size() + head_ - n;
        if (first < head_) {
            for (std::size_t i = first; i < head_; ++i) f(buf_[i]);
        } else {
            for (std::size_t i = first; i < buf_.size(); ++i) f(buf_[i]);
            for (std::size_t i = 0; i < head_; ++i) f(buf_[i]);
        }
    }

    // Calls f(slot, element) on the held elements but the `skip` oldest ones, oldest first; `slot`
    // is the element's place in the storage (what head() was when it was pushed).
    template <class F>
    void for_each_slot_but_oldest(std::size_t skip, F&& f) const {
        if (skip >= count_) return;
        const std::size_t n = count_ - skip;
        const std::size_t first = head_ >= n ? head_ - n : buf_.size() + head_ - n;
        if (first < head_) {
            for (std::size_t i = first; i < head_; ++i) f(i, buf_[i]);
        } else {
            for (std::size_t i = first; i < buf_.size(); ++i) f(i, buf_[i]);
            for (std::size_t i = 0; i < head_; ++i) f(i, buf_[i]);
        }
    }

    // Calls f on every held element, newest first (the order of get(0), get(1), …), walking the
    // storage without computing each slot.
    template <class F>
    void for_each_newest_first(F&& f) const {
        // The newest elements lie before `head`, down to the start of the storage, then wrap to its end.
        const std::size_t first_run = std::min(count_, head_);
        for (std::size_t k = 1; k <= first_run; ++k) f(buf_[head_ - k]);
        for (std::size_t k = 1; k <= count_ - first_run; ++k) f(buf_[buf_.size() - k]);
    }

    // Empties the buffer; every slot is zero again, the storage is kept.
    void clear() {
        for (auto& x : buf_) x = T{};
        head_ = 0;
        count_ = 0;
    }

private:
    std::vector<T> buf_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kelvane::primitives
