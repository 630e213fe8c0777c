/*
 * Turns the JSON of an open order into a BasicOrder by constant tables: two map wire names to
 * enumerators and one maps object keys to members. The macros make readers from these tables, and
 * the record's orderType and tif fields rely on the enum readers. The code sits in two namespaces
 * because TimeInForce belongs to the shared types and the rest to the query API.
 */
#include "exchange/hypercore/types/api/basic_order.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/hypercore/types/actions/cloid_json.hpp"
#include "exchange/hypercore/types/side_json.hpp"

namespace quandrel::hypercore::types {

namespace {
// The reverse of to_string(TimeInForce) in actions/order.hpp; a new enumerator needs an entry in
// both places.
constexpr auto kTimeInForce = json::enumeration<TimeInForce>({{"Alo", TimeInForce::Alo},
                                                              {"Ioc", TimeInForce::Ioc},
                                                              {"Gtc", TimeInForce::Gtc},
                                                              {"FrontendMarket", TimeInForce::FrontendMarket}});
}
QUANDREL_JSON_READERS_FROM(TimeInForce, kTimeInForce)

}  // namespace quandrel::hypercore::types

namespace quandrel::hypercore::types::api {

namespace {
// The texts are the wire spelling, spaces included: "Take Profit Limit" maps to TakeProfitLimit.
constexpr auto kOrderType = json::enumeration<OrderType>({{"Limit", OrderType::Limit},
                                                          {"Market", OrderType::Market},
                                                          {"Trigger", OrderType::Trigger},
                                                          {"Stop Market", OrderType::StopMarket},
                                                          {"Stop Limit", OrderType::StopLimit},
                                                          {"Take Profit Market", OrderType::TakeProfitMarket},
                                                          {"Take Profit Limit", OrderType::TakeProfitLimit}});

// The size still open is "sz" and the size first placed is "origSz", so an order for 10 with 4
// filled has sz 6 and origSz 10. The cloid and tif members are optionals; a cloid of all zeros
// still counts as present, unlike in an OrderRequest.
constexpr auto kBasicOrder = json::record<BasicOrder>(
    "struct BasicOrder", json::field("timestamp", &BasicOrder::timestamp), json::field("coin", &BasicOrder::coin),
    json::field("side", &BasicOrder::side), json::field("limitPx", &BasicOrder::limit_px),
    json::field("sz", &BasicOrder::sz), json::field("oid", &BasicOrder::oid),
    json::field("origSz", &BasicOrder::orig_sz), json::field("cloid", &BasicOrder::cloid),
    json::field("orderType", &BasicOrder::order_type), json::field("tif", &BasicOrder::tif),
    json::field("reduceOnly", &BasicOrder::reduce_only));
}  // namespace

QUANDREL_JSON_READERS_FROM(OrderType, kOrderType)
QUANDREL_JSON_READERS_FROM(BasicOrder, kBasicOrder)

}  // namespace quandrel::hypercore::types::api
