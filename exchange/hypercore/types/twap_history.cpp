/*
 * Reads one history entry from JSON.
 */
#include "exchange/hypercore/types/twap_history.hpp"

namespace quandrel::hypercore::types {

namespace {
// The nested state and status are read by their own types' readers, so their keys are changed
// there, not here.
constexpr auto kTwapHistory =
    json::record<TwapHistory>("struct TwapHistory", json::field("state", &TwapHistory::state),
                              json::field("status", &TwapHistory::status), json::field("time", &TwapHistory::time));
}  // namespace

QUANDREL_JSON_READERS_FROM(TwapHistory, kTwapHistory)

}  // namespace quandrel::hypercore::types
