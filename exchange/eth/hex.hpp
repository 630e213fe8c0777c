// Hexadecimal text of byte strings (lower-case out, either case in), and its reverse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quandrel::eth {

// Two lower-case digits per byte, no prefix.
std::string to_hex(std::span<const std::uint8_t> bytes);

// "0x" and two lower-case digits per byte.
std::string to_hex_prefixed(std::span<const std::uint8_t> bytes);

// Reads hexadecimal digits (either case), with or without a leading "0x" or "0X"; an odd count or
// any other character gives nothing.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Reads exactly 2 * out.size() hexadecimal digits (either case, no prefix) into `out`. False for
// any other length or character; `out` may then hold part of the digits.
bool decode_hex(std::string_view digits, std::span<std::uint8_t> out);

}  // namespace quandrel::eth
