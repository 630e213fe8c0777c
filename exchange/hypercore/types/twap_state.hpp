// One TWAP order as the exchange describes it.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct TwapState {
    std::string coin;
    eth::Address user;
    std::string side;  // as received: not read as Side, any text is kept
    Decimal sz;
    Decimal executed_sz;
    Decimal executed_ntl;
    std::uint64_t minutes = 0;
    bool reduce_only = false;
    bool randomize = false;
    std::uint64_t timestamp = 0;

    friend bool operator==(const TwapState&, const TwapState&) = default;
};
QUANDREL_JSON_READERS(TwapState);

}  // namespace quandrel::hypercore::types
