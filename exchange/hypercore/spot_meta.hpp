// The spot metadata ("spotMeta"): the spot pairs and the spot tokens, addressed by position.
#pragma once

#include "exchange/hypercore/evm_contract.hpp"
#include "exchange/hypercore/token.hpp"
#include "exchange/json/record.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quandrel::hypercore {

struct SpotUniverseItem {
    std::array<std::uint32_t, 2> tokens{};  // "tokens": the pair's token indices
    std::string name;                       // "name"
    std::uint64_t index = 0;                // "index"
    bool operator==(const SpotUniverseItem&) const = default;
};

struct SpotTokens {
    std::vector<SpotUniverseItem> universe;  // "universe"
    std::vector<Token> tokens;               // "tokens"
    bool operator==(const SpotTokens&) const = default;
};

// "address" (20 bytes as hex) and "evm_extra_wei_decimals" (written with underscores).
QUANDREL_JSON_READERS(EvmContract);
// "name", "szDecimals", "weiDecimals", "index", "tokenId" (16 bytes as hex), "evmContract".
QUANDREL_JSON_READERS(Token);
QUANDREL_JSON_READERS(SpotUniverseItem);
QUANDREL_JSON_READERS(SpotTokens);

}  // namespace quandrel::hypercore
