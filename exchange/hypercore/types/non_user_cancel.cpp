/*
 * Maps the coin and oid of a NonUserCancel to their JSON keys and defines its readers from that
 * table.
 */
#include "exchange/hypercore/types/non_user_cancel.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kNonUserCancel = json::record<NonUserCancel>(
    "struct NonUserCancel", json::field("coin", &NonUserCancel::coin), json::field("oid", &NonUserCancel::oid));
}  // namespace

QUANDREL_JSON_READERS_FROM(NonUserCancel, kNonUserCancel)

}  // namespace quandrel::hypercore::types
