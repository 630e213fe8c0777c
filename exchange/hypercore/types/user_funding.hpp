// A funding payment of the user: the funding kind of a user event.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct UserFunding {
    std::uint64_t time = 0;
    std::string coin;
    Decimal usdc;
    Decimal szi;
    Decimal funding_rate;

    friend bool operator==(const UserFunding&, const UserFunding&) = default;
};
QUANDREL_JSON_READERS(UserFunding);

}  // namespace quandrel::hypercore::types
