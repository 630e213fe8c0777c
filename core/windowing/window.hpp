// One sampling window of a `WindowManager`: its configuration and running state.
//
//   Time    threshold in seconds; closes at a tick once that long has passed since it started
//   Volume  threshold in coin units; closes when the size traded since the last close reaches it
//   Dollar  threshold in quote currency; closes when the notional traded reaches it
//   Tick    threshold in trades; closes on every threshold-th trade
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace kelvane::windowing {

enum class WindowKind : std::uint8_t { Time = 0, Volume = 1, Dollar = 2, Tick = 3 };

inline constexpr std::array<std::string_view, 4> kWindowKindNames{"Time", "Volume", "Dollar", "Tick"};

constexpr std::string_view debug_text(WindowKind k) { return kWindowKindNames[static_cast<std::size_t>(k)]; }
inline std::ostream& operator<<(std::ostream& os, WindowKind k) { return os << debug_text(k); }

struct WindowConfig {
    double threshold = 0.0;
    WindowKind kind = WindowKind::Time;
    std::uint8_t id = 0;  // tells windows of the same kind apart
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct Window {
    double acc = 0.0;          // volume, notional or trade count since the last close
    std::uint64_t start = 0;   // start time of a Time window, µs
    double threshold = 0.0;
    WindowKind kind = WindowKind::Time;
    std::uint8_t id = 0;
    friend bool operator==(const Window&, const Window&) = default;
};

}  // namespace kelvane::windowing

template <>
struct fmt::formatter<kelvane::windowing::WindowKind> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(kelvane::windowing::WindowKind value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::windowing::debug_text(value), ctx);
    }
};
