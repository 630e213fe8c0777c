/*
 * Translates between TWAP status names and TwapStatus through one table.
 */
#include "exchange/hypercore/types/twap_status.hpp"

namespace quandrel::hypercore::types {

namespace {
// Entries must follow the order of the enumerators, because wire_name uses the enumerator's value
// as an index: Finished is 2 and names[2] must be "finished".
constexpr auto kTwapStatus = json::enumeration_with_fallback<TwapStatus>(
    {{"activated", TwapStatus::Activated},
     {"terminated", TwapStatus::Terminated},
     {"finished", TwapStatus::Finished},
     {"error", TwapStatus::Error},
     {"unknown", TwapStatus::Unknown}},
    TwapStatus::Unknown);
}  // namespace

QUANDREL_JSON_READERS_FROM(TwapStatus, kTwapStatus)

std::string_view wire_name(TwapStatus status) { return kTwapStatus.names[static_cast<std::size_t>(status)]; }

}  // namespace quandrel::hypercore::types
