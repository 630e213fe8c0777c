// A user's data for one coin: the payload of channel activeAssetData.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/user_leverage.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct ActiveAssetData {
    eth::Address user;
    std::string coin;
    UserLeverage leverage;
    std::optional<std::pair<Decimal, Decimal>> max_trade_szs;       // absent or null: none
    std::optional<std::pair<Decimal, Decimal>> available_to_trade;  // absent or null: none

    friend bool operator==(const ActiveAssetData&, const ActiveAssetData&) = default;
};
QUANDREL_JSON_READERS(ActiveAssetData);

}  // namespace quandrel::hypercore::types
