/*
 * Ties the JSON keys of spot balances to the struct members and builds the declared readers from
 * those tables.
 */
#include "exchange/hypercore/types/api/user_balance.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore::types::api {

namespace {
constexpr auto kUserBalance = json::record<UserBalance>(
    "struct UserBalance", json::field("coin", &UserBalance::coin), json::field("token", &UserBalance::token),
    json::field("hold", &UserBalance::hold), json::field("total", &UserBalance::total),
    json::field("entryNtl", &UserBalance::entry_ntl));
// Each list element goes through the UserBalance reader, already declared in the header, so its
// definition can follow below.
constexpr auto kBalances = json::record<Balances>("struct Balances", json::field("balances", &Balances::balances));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserBalance, kUserBalance)
QUANDREL_JSON_READERS_FROM(Balances, kBalances)

}  // namespace quandrel::hypercore::types::api
