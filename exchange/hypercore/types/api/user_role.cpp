/*
 * Ties the keys of a role answer to its members and builds the readers from the two tables.
 */
#include "exchange/hypercore/types/api/user_role.hpp"

namespace quandrel::hypercore::types::api {

namespace {
// Both members are optional because an answer carries one of them: "user" for an agent, "master"
// for a sub-account.
constexpr auto kUserRoleData = json::record<UserRoleData>("struct UserRoleData",
                                                          json::field("user", &UserRoleData::user),
                                                          json::field("master", &UserRoleData::master));
constexpr auto kUserRole = json::record<UserRole>("struct UserRole", json::field("role", &UserRole::role),
                                                  json::field("data", &UserRole::data));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserRoleData, kUserRoleData)
QUANDREL_JSON_READERS_FROM(UserRole, kUserRole)

}  // namespace quandrel::hypercore::types::api
