// The windows that one tick or one trade closed, as (kind, id) pairs in the manager's order.
// Up to four pairs are held inline; only a manager with more windows than that can spill to the
// heap.
//
//   for (const ClosedWindow& w : manager.on_trade(size, price)) ...
#pragma once

#include "core/windowing/window.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace kelvane::windowing {

struct ClosedWindow {
    WindowKind kind = WindowKind::Time;
    std::uint8_t id = 0;
    friend bool operator==(const ClosedWindow&, const ClosedWindow&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ClosedWindow& w) {
    return os << '(' << w.kind << ", " << static_cast<int>(w.id) << ')';
}

class ClosedWindows {
public:
    static constexpr std::size_t kInline = 4;

    void push_back(ClosedWindow w) {
        if (size_ < kInline) {
            inline_[size_++] = w;
            return;
        }
        if (size_ == kInline) heap_.assign(inline_.begin(), inline_.end());
        heap_.push_back(w);
        ++size_;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ClosedWindow* data() const { return size_ <= kInline ? inline_.data() : heap_.data(); }
    const ClosedWindow* begin() const { return data(); }
    const ClosedWindow* end() const { return data() + size_; }
    const ClosedWindow& operator[](std::size_t i) const { return data()[i]; }
    // Whether the pairs spilled to the heap.
    bool spilled() const { return size_ > kInline; }

    friend bool operator==(const ClosedWindows& a, const ClosedWindows& b) {
        if (a.size_ != b.size_) return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

private:
    std::array<ClosedWindow, kInline> inline_{};
    std::vector<ClosedWindow> heap_;
    std::size_t size_ = 0;
};

}  // namespace kelvane::windowing
