// One candle of one coin and interval: the payload of channel candle and the element of a candle
// snapshot reply.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct Candle {
    std::uint64_t t = 0;  // open time (ms)
    std::uint64_t T = 0;  // close time (ms)
    std::string s;        // the coin
    std::string i;        // the interval's wire name, as received (not checked against the list)
    Decimal o;
    Decimal h;
    Decimal l;
    Decimal c;
    Decimal v;
    std::uint64_t n = 0;  // a count, as received

    friend bool operator==(const Candle&, const Candle&) = default;
};
QUANDREL_JSON_READERS(Candle);

}  // namespace quandrel::hypercore::types
