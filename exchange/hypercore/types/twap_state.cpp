/*
 * Reads a TWAP order's state from JSON, mapping camel-case keys such as "executedSz" to the
 * struct's members.
 */
#include "exchange/hypercore/types/twap_state.hpp"

#include "exchange/eth/address_json.hpp"
#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

namespace {
// The three amounts each name deserialize_decimal_from_any, so a new Decimal field needs the same
// argument to be read alike. The side is bound to a plain string, not to Side's readers.
constexpr auto kTwapState = json::record<TwapState>(
    "struct TwapState", json::field("coin", &TwapState::coin), json::field("user", &TwapState::user),
    json::field("side", &TwapState::side), json::field("sz", &TwapState::sz, deserialize_decimal_from_any),
    json::field("executedSz", &TwapState::executed_sz, deserialize_decimal_from_any),
    json::field("executedNtl", &TwapState::executed_ntl, deserialize_decimal_from_any),
    json::field("minutes", &TwapState::minutes), json::field("reduceOnly", &TwapState::reduce_only),
    json::field("randomize", &TwapState::randomize), json::field("timestamp", &TwapState::timestamp));
}  // namespace

QUANDREL_JSON_READERS_FROM(TwapState, kTwapState)

}  // namespace quandrel::hypercore::types
