// One order as the exchange takes it, built by both order paths (entries and exits, and the
// resting brackets): the f64 price and size brought to the coin's wire units, a one-order batch,
// and the order's telemetry record.
//
//   auto req = order_request(orders, cloid, /*is_buy=*/true, 101.0, 0.3, /*reduce_only=*/false,
//                            types::Limit{types::TimeInForce::Ioc});
//   client->place(*signer, single_order(std::move(*req)), next_nonce());
#pragma once

#include "core/delta/direction.hpp"
#include "core/orders/order_manager.hpp"
#include "core/telemetry/order_telemetry.hpp"
#include "exchange/fallible.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::orders {

// The order at `limit_price` for `size` (its sign is ignored by the size rule); fails with the
// wire units' error when the price or size cannot be sent.
quandrel::Fallible<quandrel::hypercore::types::OrderRequest> order_request(
    const OrderManager& orders, Cloid cloid, bool is_buy, double limit_price, double size, bool reduce_only,
    quandrel::hypercore::types::OrderTypePlacement order_type);

// A batch holding just `req`, ungrouped.
quandrel::hypercore::types::BatchOrder single_order(quandrel::hypercore::types::OrderRequest req);

// The telemetry record of an order the engine submits (no exchange order number, no fill yet).
telemetry::OrderTelemetry order_record(const OrderManager& orders, std::uint64_t now, std::string_view event,
                                       delta::Direction side, double price, double size,
                                       std::string_view order_type, std::string reason);

}  // namespace kelvane::orders
