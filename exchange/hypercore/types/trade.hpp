// One public trade of a coin, as the trades channel delivers it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/liquidation.hpp"
#include "exchange/hypercore/types/side.hpp"
#include "exchange/hypercore/types/side_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct Trade {
    std::string coin;
    Side side = Side::B;
    Decimal px;
    Decimal sz;
    std::uint64_t time = 0;  // milliseconds since the Unix epoch
    std::string hash;
    std::uint64_t tid = 0;
    // Buyer first, seller second. Two zero addresses (no address) when the exchange leaves the
    // key out.
    std::array<eth::Address, 2> users{};
    std::optional<Liquidation> liquidation;

    friend bool operator==(const Trade&, const Trade&) = default;
};

// Object or array form (keys in declaration order), texts "struct Trade" and "struct Trade with
// 9 elements". `users` must hold exactly two addresses ("invalid length 1, expected an array of
// length 2"). A list of trades is read as std::vector<Trade>, all or nothing.
QUANDREL_JSON_READERS(Trade);
QUANDREL_JSON_FRESH_READERS(Trade);

}  // namespace quandrel::hypercore::types
