// The perpetuals account state of one user, as the exchange reports it (the answer of the
// "clearinghouseState" query and the payload of the account-state stream).
//
// Every record reads from the JSON text in one pass or from a parsed value, in object form (keys
// in any order, unknown keys skipped) or array form (values in declaration order).
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quandrel::hypercore::types {

struct MarginSummary {
    Decimal account_value;      // "accountValue"
    Decimal total_ntl_pos;      // "totalNtlPos"
    Decimal total_raw_usd;      // "totalRawUsd"
    Decimal total_margin_used;  // "totalMarginUsed"
    bool operator==(const MarginSummary&) const = default;
};

enum class LeverageType : std::uint8_t { Cross, Isolated };

struct Leverage {
    LeverageType type = LeverageType::Cross;  // "type"
    std::uint32_t value = 0;                  // "value"
    std::optional<Decimal> raw_usd;           // "rawUsd": string form only; "" reads as none
    bool operator==(const Leverage&) const = default;
};

struct CumulativeFunding {
    Decimal all_time;      // "allTime"
    Decimal since_open;    // "sinceOpen"
    Decimal since_change;  // "sinceChange"
    bool operator==(const CumulativeFunding&) const = default;
};

struct PositionData {
    std::string coin;                      // "coin"
    Decimal szi;                           // "szi": negative for a short position
    Leverage leverage;                     // "leverage"
    std::optional<Decimal> entry_px;       // "entryPx"
    Decimal position_value;                // "positionValue"
    Decimal unrealized_pnl;                // "unrealizedPnl"
    Decimal return_on_equity;              // "returnOnEquity"
    std::optional<Decimal> liquidation_px; // "liquidationPx"
    Decimal margin_used;                   // "marginUsed"
    std::uint32_t max_leverage = 0;        // "maxLeverage"
    CumulativeFunding cum_funding;         // "cumFunding"
    bool operator==(const PositionData&) const = default;
};

// The one position type the exchange has: "oneWay".
enum class PositionType : std::uint8_t { OneWay };

struct AssetPosition {
    PositionType type = PositionType::OneWay;  // "type"
    PositionData position;                     // "position"
    bool operator==(const AssetPosition&) const = default;
};

struct ClearinghouseState {
    MarginSummary margin_summary;                 // "marginSummary"
    MarginSummary cross_margin_summary;           // "crossMarginSummary"
    Decimal cross_maintenance_margin_used;        // "crossMaintenanceMarginUsed"
    Decimal withdrawable;                         // "withdrawable"
    std::vector<AssetPosition> asset_positions;   // "assetPositions"
    std::uint64_t time = 0;                       // "time", ms since the epoch
    bool operator==(const ClearinghouseState&) const = default;
};

QUANDREL_JSON_READERS(MarginSummary);
QUANDREL_JSON_READERS(LeverageType);
QUANDREL_JSON_READERS(Leverage);
QUANDREL_JSON_READERS(CumulativeFunding);
QUANDREL_JSON_READERS(PositionData);
QUANDREL_JSON_READERS(PositionType);
QUANDREL_JSON_READERS(AssetPosition);
QUANDREL_JSON_READERS(ClearinghouseState);

}  // namespace quandrel::hypercore::types
