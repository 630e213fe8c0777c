// The leverage setting inside active asset data.
#pragma once

#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct UserLeverage {
    std::string type;  // the leverage kind as the exchange names it, unchanged
    Decimal value;

    friend bool operator==(const UserLeverage&, const UserLeverage&) = default;
};
QUANDREL_JSON_READERS(UserLeverage);

}  // namespace quandrel::hypercore::types
