/*
 * Defines how an OrderStatus is read from its wire name, using one table of name and enumerator
 * pairs. Writing goes the other way through wire_name in the header, which has its own list of
 * names.
 */
#include "exchange/hypercore/types/order_status.hpp"

namespace quandrel::hypercore::types {

namespace {
// These names must match kOrderStatusWireNames letter for letter, or a status would print under a
// name that cannot be read back. For example "canceled" reads as Canceled, whose value 2 picks
// element 2 of that array, again "canceled".
constexpr auto kOrderStatus = json::enumeration<OrderStatus>({
    {"open", OrderStatus::Open},
    {"filled", OrderStatus::Filled},
    {"canceled", OrderStatus::Canceled},
    {"triggered", OrderStatus::Triggered},
    {"rejected", OrderStatus::Rejected},
    {"marginCanceled", OrderStatus::MarginCanceled},
    {"vaultWithdrawalCanceled", OrderStatus::VaultWithdrawalCanceled},
    {"openInterestCapCanceled", OrderStatus::OpenInterestCapCanceled},
    {"selfTradeCanceled", OrderStatus::SelfTradeCanceled},
    {"reduceOnlyCanceled", OrderStatus::ReduceOnlyCanceled},
    {"siblingFilledCanceled", OrderStatus::SiblingFilledCanceled},
    {"delistedCanceled", OrderStatus::DelistedCanceled},
    {"liquidatedCanceled", OrderStatus::LiquidatedCanceled},
    {"scheduledCancel", OrderStatus::ScheduledCancel},
    {"tickRejected", OrderStatus::TickRejected},
    {"minTradeNtlRejected", OrderStatus::MinTradeNtlRejected},
    {"perpMarginRejected", OrderStatus::PerpMarginRejected},
    {"reduceOnlyRejected", OrderStatus::ReduceOnlyRejected},
    {"badAloPxRejected", OrderStatus::BadAloPxRejected},
    {"iocCancelRejected", OrderStatus::IocCancelRejected},
    {"badTriggerPxRejected", OrderStatus::BadTriggerPxRejected},
    {"marketOrderNoLiquidityRejected", OrderStatus::MarketOrderNoLiquidityRejected},
    {"positionIncreaseAtOpenInterestCapRejected", OrderStatus::PositionIncreaseAtOpenInterestCapRejected},
    {"positionFlipAtOpenInterestCapRejected", OrderStatus::PositionFlipAtOpenInterestCapRejected},
    {"tooAggressiveAtOpenInterestCapRejected", OrderStatus::TooAggressiveAtOpenInterestCapRejected},
    {"openInterestIncreaseRejected", OrderStatus::OpenInterestIncreaseRejected},
    {"insufficientSpotBalanceRejected", OrderStatus::InsufficientSpotBalanceRejected},
    {"oracleRejected", OrderStatus::OracleRejected},
    {"perpMaxPositionRejected", OrderStatus::PerpMaxPositionRejected},
});
// Stops the build when a status is added to the count but not to this table, or the reverse. It
// compares only the number of entries; spelling and pairing have to be kept in step by hand.
static_assert(kOrderStatus.names.size() == kOrderStatusCount);
}  // namespace

QUANDREL_JSON_READERS_FROM(OrderStatus, kOrderStatus)

}  // namespace quandrel::hypercore::types
