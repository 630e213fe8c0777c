/*
 * Defines the readers of a Liquidation, for text and for parsed values, from one table of its JSON
 * keys.
 */
#include "exchange/hypercore/types/liquidation.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

namespace {
// Entry order is also element order in the array form: liquidatedUser, markPx, method.
constexpr auto kLiquidation = json::record<Liquidation>("struct Liquidation",
                                                        json::field("liquidatedUser", &Liquidation::liquidated_user),
                                                        json::field("markPx", &Liquidation::mark_px),
                                                        json::field("method", &Liquidation::method));
}  // namespace

QUANDREL_JSON_READERS_FROM(Liquidation, kLiquidation)

}  // namespace quandrel::hypercore::types
