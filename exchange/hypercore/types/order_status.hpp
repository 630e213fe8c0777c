// The statuses the exchange reports for an order, by wire name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

enum class OrderStatus : std::uint8_t {
    Open = 0,
    Filled = 1,
    Canceled = 2,
    Triggered = 3,
    Rejected = 4,
    MarginCanceled = 5,
    VaultWithdrawalCanceled = 6,
    OpenInterestCapCanceled = 7,
    SelfTradeCanceled = 8,
    ReduceOnlyCanceled = 9,
    SiblingFilledCanceled = 10,
    DelistedCanceled = 11,
    LiquidatedCanceled = 12,
    ScheduledCancel = 13,
    TickRejected = 14,
    MinTradeNtlRejected = 15,
    PerpMarginRejected = 16,
    ReduceOnlyRejected = 17,
    BadAloPxRejected = 18,
    IocCancelRejected = 19,
    BadTriggerPxRejected = 20,
    MarketOrderNoLiquidityRejected = 21,
    PositionIncreaseAtOpenInterestCapRejected = 22,
    PositionFlipAtOpenInterestCapRejected = 23,
    TooAggressiveAtOpenInterestCapRejected = 24,
    OpenInterestIncreaseRejected = 25,
    InsufficientSpotBalanceRejected = 26,
    OracleRejected = 27,
    PerpMaxPositionRejected = 28,
};

inline constexpr std::size_t kOrderStatusCount = 29;

// Wire names by index.
inline constexpr std::array<std::string_view, kOrderStatusCount> kOrderStatusWireNames{
    "open",
    "filled",
    "canceled",
    "triggered",
    "rejected",
    "marginCanceled",
    "vaultWithdrawalCanceled",
    "openInterestCapCanceled",
    "selfTradeCanceled",
    "reduceOnlyCanceled",
    "siblingFilledCanceled",
    "delistedCanceled",
    "liquidatedCanceled",
    "scheduledCancel",
    "tickRejected",
    "minTradeNtlRejected",
    "perpMarginRejected",
    "reduceOnlyRejected",
    "badAloPxRejected",
    "iocCancelRejected",
    "badTriggerPxRejected",
    "marketOrderNoLiquidityRejected",
    "positionIncreaseAtOpenInterestCapRejected",
    "positionFlipAtOpenInterestCapRejected",
    "tooAggressiveAtOpenInterestCapRejected",
    "openInterestIncreaseRejected",
    "insufficientSpotBalanceRejected",
    "oracleRejected",
    "perpMaxPositionRejected",
};

constexpr std::string_view wire_name(OrderStatus status) {
    return kOrderStatusWireNames[static_cast<std::size_t>(status)];
}

inline std::ostream& operator<<(std::ostream& os, OrderStatus status) { return os << wire_name(status); }

// A JSON string holding one of the 29 wire names exactly (or a one-member object naming it with
// a null value); never an index. Anything else fails; an unknown name with the unknown-variant
// error listing all 29 names.
QUANDREL_JSON_READERS(OrderStatus);

}  // namespace quandrel::hypercore::types
