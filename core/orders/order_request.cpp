/*
 * Turns the engine's numbers into an order for the exchange and into a telemetry record.
 * order_request converts the price, then the size, through the manager's units and returns the
 * first error before any order is filled in. single_order takes the finished order over by move,
 * while order_record works from the unconverted values.
 */
#include "core/orders/order_request.hpp"

#include <utility>

namespace kelvane::orders {

namespace types = quandrel::hypercore::types;
using quandrel::Fallible;

Fallible<types::OrderRequest> order_request(const OrderManager& orders, Cloid cloid, bool is_buy, double limit_price,
                                            double size, bool reduce_only, types::OrderTypePlacement order_type) {
    auto px = orders.units.price(limit_price);
    if (!px) return Fallible<types::OrderRequest>::failure(px.error());
    auto sz = orders.units.size(size);
    if (!sz) return Fallible<types::OrderRequest>::failure(sz.error());
    types::OrderRequest req;
    req.asset = orders.asset;
    req.is_buy = is_buy;
    req.limit_px = *px;
    req.sz = *sz;
    req.reduce_only = reduce_only;
    req.order_type = std::move(order_type);
    req.cloid = cloid;
    return req;
}

types::BatchOrder single_order(types::OrderRequest req) {
    types::BatchOrder batch;
    batch.orders.push_back(std::move(req));
    batch.grouping = types::OrderGrouping::Na;
    return batch;
}

telemetry::OrderTelemetry order_record(const OrderManager& orders, std::uint64_t now, std::string_view event,
                                       delta::Direction side, double price, double size,
                                       std::string_view order_type, std::string reason) {
    telemetry::OrderTelemetry r;
    r.timestamp = now;
    r.coin = orders.coin;
    r.event = std::string(event);
    r.order_id = 0;
    r.side = std::string(delta::text(side));
    // The doubles are stored as given, without tick or step rounding, so they can differ slightly
    // from the amounts order_request puts on the wire.
    r.price = price;
    r.size = size;
    r.order_type = std::string(order_type);
    r.reason = std::move(reason);
    return r;
}

}  // namespace kelvane::orders
