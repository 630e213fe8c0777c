/*
 * Describes a user's perpetuals account as nested tables, from which the readers are built.
 * ClearinghouseState holds two margin summaries and a list of AssetPosition; each of these wraps a
 * PositionData, which in turn holds a Leverage and a CumulativeFunding. Each level is read by the
 * reader of its own type, so a change to one table reaches every place that type is used.
 */
#include "exchange/hypercore/types/clearinghouse_state.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore::types {

namespace {

constexpr auto kMarginSummary = json::record<MarginSummary>(
    "struct MarginSummary", json::field("accountValue", &MarginSummary::account_value),
    json::field("totalNtlPos", &MarginSummary::total_ntl_pos),
    json::field("totalRawUsd", &MarginSummary::total_raw_usd),
    json::field("totalMarginUsed", &MarginSummary::total_margin_used));

// The names are the exact wire texts, in lower case, unlike the enumerators.
constexpr auto kLeverageType =
    json::enumeration<LeverageType>({{"cross", LeverageType::Cross}, {"isolated", LeverageType::Isolated}});

// "rawUsd" may also be left out of the array form (the array may end after "value").
constexpr auto kLeverage = json::record<Leverage>(
    "struct Leverage", json::field("type", &Leverage::type), json::field("value", &Leverage::value),
    json::field("rawUsd", &Leverage::raw_usd, decimal_string_only, json::Default));

constexpr auto kCumulativeFunding = json::record<CumulativeFunding>(
    "struct CumulativeFunding", json::field("allTime", &CumulativeFunding::all_time),
    json::field("sinceOpen", &CumulativeFunding::since_open),
    json::field("sinceChange", &CumulativeFunding::since_change));

// The order of the fields is the order of the array form: the second value is read as "szi", the
// third as "leverage". Moving an entry keeps the object form working but changes the meaning of an
// array. Entry and liquidation price are optional members, so a position without one reads as
// empty, not as zero.
constexpr auto kPositionData = json::record<PositionData>(
    "struct PositionData", json::field("coin", &PositionData::coin), json::field("szi", &PositionData::szi),
    json::field("leverage", &PositionData::leverage), json::field("entryPx", &PositionData::entry_px),
    json::field("positionValue", &PositionData::position_value),
    json::field("unrealizedPnl", &PositionData::unrealized_pnl),
    json::field("returnOnEquity", &PositionData::return_on_equity),
    json::field("liquidationPx", &PositionData::liquidation_px), json::field("marginUsed", &PositionData::margin_used),
    json::field("maxLeverage", &PositionData::max_leverage), json::field("cumFunding", &PositionData::cum_funding));

// With a single name in the table, a position of another type is an error and is not taken for
// one-way.
constexpr auto kPositionType = json::enumeration<PositionType>({{"oneWay", PositionType::OneWay}});

constexpr auto kAssetPosition = json::record<AssetPosition>(
    "struct AssetPosition", json::field("type", &AssetPosition::type),
    json::field("position", &AssetPosition::position));

// Both summaries share the MarginSummary type, so only the key tells them apart in the object
// form, and only the position in the array form.
constexpr auto kClearinghouseState = json::record<ClearinghouseState>(
    "struct ClearinghouseState", json::field("marginSummary", &ClearinghouseState::margin_summary),
    json::field("crossMarginSummary", &ClearinghouseState::cross_margin_summary),
    json::field("crossMaintenanceMarginUsed", &ClearinghouseState::cross_maintenance_margin_used),
    json::field("withdrawable", &ClearinghouseState::withdrawable),
    json::field("assetPositions", &ClearinghouseState::asset_positions),
    json::field("time", &ClearinghouseState::time));

}  // namespace

QUANDREL_JSON_READERS_FROM(MarginSummary, kMarginSummary)
QUANDREL_JSON_READERS_FROM(LeverageType, kLeverageType)
QUANDREL_JSON_READERS_FROM(Leverage, kLeverage)
QUANDREL_JSON_READERS_FROM(CumulativeFunding, kCumulativeFunding)
QUANDREL_JSON_READERS_FROM(PositionData, kPositionData)
QUANDREL_JSON_READERS_FROM(PositionType, kPositionType)
QUANDREL_JSON_READERS_FROM(AssetPosition, kAssetPosition)
QUANDREL_JSON_READERS_FROM(ClearinghouseState, kClearinghouseState)

}  // namespace quandrel::hypercore::types
