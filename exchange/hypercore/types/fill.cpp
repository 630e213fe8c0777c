/*
 * Maps each member of a Fill to its JSON key in one table and defines both the plain and the fresh
 * readers from it, so the two accept the same keys.
 */
#include "exchange/hypercore/types/fill.hpp"

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/hypercore/types/actions/cloid_json.hpp"

namespace quandrel::hypercore::types {

namespace {
// Elements of the array form have no keys, so entry order here is their position: coin first,
// liquidation sixteenth.
constexpr auto kFill = json::record<Fill>(
    "struct Fill", json::field("coin", &Fill::coin), json::field("px", &Fill::px), json::field("sz", &Fill::sz),
    json::field("side", &Fill::side), json::field("time", &Fill::time),
    json::field("startPosition", &Fill::start_position), json::field("dir", &Fill::dir),
    json::field("closedPnl", &Fill::closed_pnl), json::field("hash", &Fill::hash), json::field("oid", &Fill::oid),
    json::field("crossed", &Fill::crossed), json::field("fee", &Fill::fee), json::field("tid", &Fill::tid),
    json::field("cloid", &Fill::cloid), json::field("feeToken", &Fill::fee_token),
    json::field("liquidation", &Fill::liquidation));
}  // namespace

QUANDREL_JSON_READERS_FROM(Fill, kFill)
QUANDREL_JSON_FRESH_READERS_FROM(Fill, kFill)

}  // namespace quandrel::hypercore::types
