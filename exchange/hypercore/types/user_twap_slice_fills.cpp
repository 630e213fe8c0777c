/*
 * Ties the camelCase wire keys to UserTwapSliceFills and builds its readers from that table;
 * isSnapshot and twapSliceFills carry json::Default, while user does not.
 */
#include "exchange/hypercore/types/user_twap_slice_fills.hpp"

#include "exchange/eth/address_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kUserTwapSliceFills = json::record<UserTwapSliceFills>(
    "struct UserTwapSliceFills", json::field("isSnapshot", &UserTwapSliceFills::is_snapshot, json::Default),
    json::field("user", &UserTwapSliceFills::user),
    json::field("twapSliceFills", &UserTwapSliceFills::twap_slice_fills, json::Default));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserTwapSliceFills, kUserTwapSliceFills)

}  // namespace quandrel::hypercore::types
