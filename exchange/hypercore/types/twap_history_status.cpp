/*
 * Reads a status name and its optional description from JSON.
 */
#include "exchange/hypercore/types/twap_history_status.hpp"

namespace quandrel::hypercore::types {

namespace {
// An unlisted status name does not fail the record, because TwapStatus falls back to Unknown.
constexpr auto kTwapHistoryStatus =
    json::record<TwapHistoryStatus>("struct TwapHistoryStatus", json::field("status", &TwapHistoryStatus::status),
                                    json::field("description", &TwapHistoryStatus::description, json::Default));
}  // namespace

QUANDREL_JSON_READERS_FROM(TwapHistoryStatus, kTwapHistoryStatus)

}  // namespace quandrel::hypercore::types
