// A spot token as the client uses it, with its EVM-side addresses resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/token.hpp"

namespace quandrel::hypercore {

struct SpotToken {
    std::string name;
    std::uint32_t index = 0;  // the low 32 bits of the token's index
    TokenId token_id{};
    std::int64_t size_decimals = 0;
    std::int64_t wei_decimals = 0;
    std::optional<eth::Address> evm_contract;
    std::int64_t evm_extra_wei_decimals = 0;
    std::optional<eth::Address> system_address;

    // Cannot fail. The name "USDC" (exact) with a contract takes the fixed USDC contract
    // address; "HYPE" always takes the system address of twenty 0x22 bytes and, without a
    // contract, the contract address of twenty 0x55 bytes with 10 extra wei decimals. Other
    // tokens with a contract get the system address 0x20, eleven zero bytes and the full
    // 64-bit index (big-endian); tokens without one get no EVM data.
    static SpotToken from(Token token);

    friend bool operator==(const SpotToken&, const SpotToken&) = default;
};

}  // namespace quandrel::hypercore
