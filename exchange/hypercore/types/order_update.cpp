/*
 * Defines the readers of an order update for WsBasicOrder alone; an OrderUpdate over another order
 * type would need a table and readers of its own.
 */
#include "exchange/hypercore/types/order_update.hpp"

namespace quandrel::hypercore::types {

namespace {
using Update = OrderUpdate<WsBasicOrder>;
// Entry order gives the element positions in the array form.
constexpr auto kOrderUpdate = json::record<Update>("struct OrderUpdate", json::field("status", &Update::status),
                                                   json::field("statusTimestamp", &Update::status_timestamp),
                                                   json::field("order", &Update::order));
}  // namespace

QUANDREL_JSON_READERS_FROM(OrderUpdate<WsBasicOrder>, kOrderUpdate)

}  // namespace quandrel::hypercore::types
