// One change of status of one of the account's orders.
#pragma once

#include <cstdint>

#include "exchange/hypercore/types/order_status.hpp"
#include "exchange/hypercore/types/ws_basic_order.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// Generic over the order record; the feed carries WsBasicOrder.
template <class Order = WsBasicOrder>
struct OrderUpdate {
    OrderStatus status = OrderStatus::Open;
    std::uint64_t status_timestamp = 0;  // `statusTimestamp`, milliseconds since the Unix epoch
    Order order;

    friend bool operator==(const OrderUpdate&, const OrderUpdate&) = default;
};

// Texts "struct OrderUpdate", "struct OrderUpdate with 3 elements". A list of updates is read as
// std::vector<OrderUpdate<>>, all or nothing.
QUANDREL_JSON_READERS(OrderUpdate<WsBasicOrder>);

}  // namespace quandrel::hypercore::types
