// The market context of one perpetual asset: the `ctx` member of an activeAssetCtx payload.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// Prices and amounts are read only from JSON strings (string_decimal.hpp); the impact prices are
// kept as the texts received.
struct AssetContext {
    Decimal funding;
    Decimal open_interest;
    std::optional<Decimal> mark_px;
    std::optional<Decimal> oracle_px;
    std::optional<Decimal> mid_px;
    Decimal premium;
    Decimal prev_day_px;
    Decimal day_ntl_vlm;
    std::optional<std::vector<std::string>> impact_pxs;

    friend bool operator==(const AssetContext&, const AssetContext&) = default;
};
QUANDREL_JSON_READERS(AssetContext);

}  // namespace quandrel::hypercore::types
