// The signature of a signed exchange request: r, s and v = 27 + recovery parity.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quandrel::hypercore::types {

struct Signature {
    std::array<std::uint8_t, 32> r{};  // unsigned 256-bit, big-endian
    std::array<std::uint8_t, 32> s{};  // unsigned 256-bit, big-endian
    std::uint64_t v = 27;              // 27 or 28

    bool operator==(const Signature&) const = default;
};

// "0x" and the lower-case hexadecimal digits of a 256-bit value without leading zeros
// (1 to 64 digits; zero is "0x0"). The wire form of r and s.
std::string u256_text(const std::array<std::uint8_t, 32>& value);

}  // namespace quandrel::hypercore::types
