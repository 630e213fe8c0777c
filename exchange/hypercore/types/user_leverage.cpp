/*
 * Ties the JSON keys type and value to UserLeverage and builds its readers from that table; value
 * names deserialize_decimal_from_any as its reader.
 */
#include "exchange/hypercore/types/user_leverage.hpp"

#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kUserLeverage =
    json::record<UserLeverage>("struct UserLeverage", json::field("type", &UserLeverage::type),
                               json::field("value", &UserLeverage::value, deserialize_decimal_from_any));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserLeverage, kUserLeverage)

}  // namespace quandrel::hypercore::types
