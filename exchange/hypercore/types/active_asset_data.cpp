/*
 * Reads the active asset payload by a table that pairs each JSON key with a member of
 * ActiveAssetData; the macro at the end turns the table into the readers declared in the header.
 */
#include "exchange/hypercore/types/active_asset_data.hpp"

#include "exchange/eth/address_json.hpp"
#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

namespace {
// The two pairs go through their own decimal reader, and json::Default lets their keys be missing,
// which leaves the member empty.
constexpr auto kActiveAssetData = json::record<ActiveAssetData>(
    "struct ActiveAssetData", json::field("user", &ActiveAssetData::user),
    json::field("coin", &ActiveAssetData::coin), json::field("leverage", &ActiveAssetData::leverage),
    json::field("maxTradeSzs", &ActiveAssetData::max_trade_szs, deserialize_optional_decimal_pair_from_any,
                json::Default),
    json::field("availableToTrade", &ActiveAssetData::available_to_trade, deserialize_optional_decimal_pair_from_any,
                json::Default));
}  // namespace

QUANDREL_JSON_READERS_FROM(ActiveAssetData, kActiveAssetData)

}  // namespace quandrel::hypercore::types
