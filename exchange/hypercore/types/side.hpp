// The side of a trade, fill or order as the exchange writes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// B: the bid side (a buyer-initiated trade); A: the ask side (seller-initiated).
enum class Side : std::uint8_t { B = 0, A = 1 };

// Wire names by index.
inline constexpr std::array<std::string_view, 2> kSideWireNames{"B", "A"};

constexpr std::string_view wire_name(Side side) { return kSideWireNames[static_cast<std::size_t>(side)]; }

// Exact comparison with the wire names; none for anything else (a lower-case "b" included).
constexpr std::optional<Side> side_from_wire(std::string_view text) {
    if (text == "B") return Side::B;
    if (text == "A") return Side::A;
    return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& os, Side side) { return os << wire_name(side); }

// Read by wire name only: "unknown variant `b`, expected `B` or `A`" for anything else.
QUANDREL_JSON_READERS(Side);

}  // namespace quandrel::hypercore::types
