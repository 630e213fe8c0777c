// Spot balances: the answer of the "spotClearinghouseState" query.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quandrel::hypercore::types::api {

struct UserBalance {
    std::string coin;         // "coin", e.g. "USDC"
    std::uint64_t token = 0;  // "token", the token index
    Decimal hold;             // "hold"
    Decimal total;            // "total"
    Decimal entry_ntl;        // "entryNtl"
    bool operator==(const UserBalance&) const = default;
};

struct Balances {
    std::vector<UserBalance> balances;  // "balances"
    bool operator==(const Balances&) const = default;
};

QUANDREL_JSON_READERS(UserBalance);
QUANDREL_JSON_READERS(Balances);

}  // namespace quandrel::hypercore::types::api
