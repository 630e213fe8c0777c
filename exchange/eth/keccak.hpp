// Keccak-256 (the original Keccak padding that Ethereum uses, not SHA3-256).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quandrel::eth {

using Hash32 = std::array<std::uint8_t, 32>;

Hash32 keccak256(std::span<const std::uint8_t> data);
Hash32 keccak256(std::string_view data);

}  // namespace quandrel::eth
