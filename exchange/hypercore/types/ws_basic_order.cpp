/*
 * Maps eight JSON keys to WsBasicOrder and builds its readers from that table. Keep the entries in
 * the order of the struct's members: the record also has an array form, where position and not key
 * identifies a field.
 */
#include "exchange/hypercore/types/ws_basic_order.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/hypercore/types/actions/cloid_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kWsBasicOrder = json::record<WsBasicOrder>(
    "struct WsBasicOrder", json::field("timestamp", &WsBasicOrder::timestamp),
    json::field("coin", &WsBasicOrder::coin), json::field("side", &WsBasicOrder::side),
    json::field("limitPx", &WsBasicOrder::limit_px), json::field("sz", &WsBasicOrder::sz),
    json::field("oid", &WsBasicOrder::oid), json::field("origSz", &WsBasicOrder::orig_sz),
    json::field("cloid", &WsBasicOrder::cloid));
}  // namespace

QUANDREL_JSON_READERS_FROM(WsBasicOrder, kWsBasicOrder)

}  // namespace quandrel::hypercore::types
