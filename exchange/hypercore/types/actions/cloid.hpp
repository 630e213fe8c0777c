// A client order id: 16 bytes chosen by this system, written "0x" and 32 lower-case hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quandrel::hypercore::types {

struct Cloid {
    std::array<std::uint8_t, 16> bytes{};

    // Sixteen zero bytes: no client order id.
    bool is_zero() const;
    // Always 34 characters, leading zeros kept.
    std::string to_string() const;
    // Exactly "0x" and 32 hexadecimal digits (either case).
    static std::optional<Cloid> parse(std::string_view text);
    // The engine's form: the order number as little-endian u64, then eight zero bytes.
    static Cloid from_order_number(std::uint64_t number);

    bool operator==(const Cloid&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cloid& c) { return os << c.to_string(); }

}  // namespace quandrel::hypercore::types
