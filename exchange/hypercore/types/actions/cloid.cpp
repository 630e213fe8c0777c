/*
 * Converts client order ids between their 16 bytes, their hex text and the engine's order numbers.
 */
#include "exchange/hypercore/types/actions/cloid.hpp"

#include "exchange/eth/hex.hpp"

#include <algorithm>

namespace quandrel::hypercore::types {

bool Cloid::is_zero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Cloid::to_string() const { return eth::to_hex_prefixed(bytes); }

std::optional<Cloid> Cloid::parse(std::string_view text) {
    if (text.size() != 34 || text.substr(0, 2) != "0x") return std::nullopt;
    Cloid c;
    if (!eth::decode_hex(text.substr(2), c.bytes)) return std::nullopt;
    return c;
}

Cloid Cloid::from_order_number(std::uint64_t number) {
    Cloid c;
    // The lowest byte goes first: number 258 (0x0102) gives bytes 02 01, so the text starts
    // "0x0201" and ends in 28 zeros. Number 0 gives the zero id.
    for (int i = 0; i < 8; ++i) c.bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return c;
}

}  // namespace quandrel::hypercore::types
