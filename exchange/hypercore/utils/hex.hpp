// Lower-case hexadecimal text of byte strings, and its reverse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quandrel::hypercore::utils {

// Two lower-case digits per byte, no prefix.
std::string to_hex(std::span<const std::uint8_t> bytes);

// "0x" and two lower-case digits per byte.
std::string to_hex_prefixed(std::span<const std::uint8_t> bytes);

// Reads hexadecimal digits (either case), with or without a leading "0x"; an odd count or any
// other character gives nothing.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace quandrel::hypercore::utils
