/*
 * Maps five snake_case JSON keys to UserLiquidation and builds its readers from that table. The
 * two decimal fields name deserialize_decimal_from_any explicitly, while the id and the two
 * addresses rely on the reader chosen for their type.
 */
#include "exchange/hypercore/types/user_liquidation.hpp"

#include "exchange/eth/address_json.hpp"
#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kUserLiquidation = json::record<UserLiquidation>(
    "struct UserLiquidation", json::field("lid", &UserLiquidation::lid),
    json::field("liquidator", &UserLiquidation::liquidator),
    json::field("liquidated_user", &UserLiquidation::liquidated_user),
    json::field("liquidated_ntl_pos", &UserLiquidation::liquidated_ntl_pos, deserialize_decimal_from_any),
    json::field("liquidated_account_value", &UserLiquidation::liquidated_account_value, deserialize_decimal_from_any));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserLiquidation, kUserLiquidation)

}  // namespace quandrel::hypercore::types
