// A liquidation of the user: the liquidation kind of a user event. Its keys are snake_case.
#pragma once

#include <cstdint>

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct UserLiquidation {
    std::uint64_t lid = 0;
    eth::Address liquidator;
    eth::Address liquidated_user;
    Decimal liquidated_ntl_pos;
    Decimal liquidated_account_value;

    friend bool operator==(const UserLiquidation&, const UserLiquidation&) = default;
};
QUANDREL_JSON_READERS(UserLiquidation);

}  // namespace quandrel::hypercore::types
