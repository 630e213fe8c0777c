// The direction of a signal, an entry or a position.
//
// Its debug form ("Long", "Short", "Flat") is what log fields print (fmt's "{}" gives it too);
// its text form ("long", "short", "flat") is what stored rows and order telemetry hold.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace kelvane::delta {

enum class Direction : std::uint8_t { Long = 0, Short = 1, Flat = 2 };

inline constexpr std::array<std::string_view, 3> kDirectionDebugNames{"Long", "Short", "Flat"};
inline constexpr std::array<std::string_view, 3> kDirectionTexts{"long", "short", "flat"};

constexpr std::string_view debug_text(Direction d) { return kDirectionDebugNames[static_cast<std::size_t>(d)]; }
constexpr std::string_view text(Direction d) { return kDirectionTexts[static_cast<std::size_t>(d)]; }

inline std::ostream& operator<<(std::ostream& os, Direction d) { return os << debug_text(d); }

}  // namespace kelvane::delta

template <>
struct fmt::formatter<kelvane::delta::Direction> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(kelvane::delta::Direction value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::delta::debug_text(value), ctx);
    }
};
