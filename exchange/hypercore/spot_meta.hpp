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

// Token and EvmContract are read by their own readers (token.hpp, evm_contract.hpp).
QUANDREL_JSON_READERS(SpotUniverseItem);
QUANDREL_JSON_READERS(SpotTokens);

}  // namespace quandrel::hypercore
