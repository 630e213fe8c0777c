// The perpetuals metadata of one dex ("meta") and the list of builder-deployed dexes
// ("perpDexs").
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quandrel::hypercore {

enum class MarginMode : std::uint8_t { StrictIsolated, NoCross };

// One perpetual market. Absent "onlyIsolated", "growthMode" and "alignedQuoteToken" read as
// false. "growthMode" is "enabled" or "disabled". "alignedQuoteToken" may also be written
// "isAlignedQuoteToken" or "isQuoteTokenAligned"; two of these in one object are a duplicate.
struct PerpUniverseItem {
    std::string name;
    std::uint64_t max_leverage = 0;
    bool only_isolated = false;
    std::optional<MarginMode> margin_mode;
    std::int64_t sz_decimals = 0;
    bool growth_mode = false;
    bool aligned_quote_token = false;
    bool operator==(const PerpUniverseItem&) const = default;
};

struct PerpTokens {
    std::vector<PerpUniverseItem> universe;  // "universe", in asset order
    std::uint64_t collateral_token = 0;      // "collateralToken": position in the spot tokens
    bool operator==(const PerpTokens&) const = default;
};

// One entry of the "perpDexs" answer (which also holds null entries).
struct PerpDex {
    std::string name;                           // "name"
    std::optional<Decimal> deployer_fee_scale;  // "deployerFeeScale": string form, "" is none
    bool operator==(const PerpDex&) const = default;
};

QUANDREL_JSON_READERS(MarginMode);
QUANDREL_JSON_READERS(PerpUniverseItem);
QUANDREL_JSON_READERS(PerpTokens);
QUANDREL_JSON_READERS(PerpDex);

}  // namespace quandrel::hypercore
