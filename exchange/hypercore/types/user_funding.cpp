/*
 * Reads one funding payment from JSON, with its three decimals going through
 * deserialize_decimal_from_any.
 */
#include "exchange/hypercore/types/user_funding.hpp"

#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

namespace {
// When this is read as part of a UserEvent, a failure is not reported: the payload is tried as the
// next kinds and may end as Other.
constexpr auto kUserFunding = json::record<UserFunding>(
    "struct UserFunding", json::field("time", &UserFunding::time), json::field("coin", &UserFunding::coin),
    json::field("usdc", &UserFunding::usdc, deserialize_decimal_from_any),
    json::field("szi", &UserFunding::szi, deserialize_decimal_from_any),
    json::field("fundingRate", &UserFunding::funding_rate, deserialize_decimal_from_any));
}  // namespace

QUANDREL_JSON_READERS_FROM(UserFunding, kUserFunding)

}  // namespace quandrel::hypercore::types
