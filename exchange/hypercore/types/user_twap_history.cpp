/*
 * Ties the camelCase wire keys to UserTwapHistory and builds its readers from that table;
 * isSnapshot and history carry json::Default, while user does not.
 */
#include "exchange/hypercore/types/user_twap_history.hpp"

#include "exchange/eth/address_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kUserTwapHistory = json::record<UserTwapHistory>(
    "struct UserTwapHistory", json::field("isSnapshot", &UserTwapHistory::is_snapshot, json::Default),
    json::field("user", &UserTwapHistory::user), json::field("history", &UserTwapHistory::history, json::Default));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserTwapHistory, kUserTwapHistory)

}  // namespace quandrel::hypercore::types
