// One spot token of the exchange's spot metadata.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/json/record.hpp"
#include "exchange/hypercore/evm_contract.hpp"

namespace quandrel::hypercore {

// A token's 16-byte id; written as "0x" and 32 lower-case hex digits.
using TokenId = std::array<std::uint8_t, 16>;

struct Token {
    std::string name;
    std::uint64_t index = 0;  // the token's index in the exchange's token list
    TokenId token_id{};
    std::int64_t sz_decimals = 0;
    std::int64_t wei_decimals = 0;
    std::optional<EvmContract> evm_contract;

    friend bool operator==(const Token&, const Token&) = default;
};

// Reader texts: "struct Token", "struct Token with 6 elements"; tokenId as 32 hex digits.
QUANDREL_JSON_READERS(Token);

}  // namespace quandrel::hypercore
