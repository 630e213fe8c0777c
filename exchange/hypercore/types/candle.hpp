// One exchange candle: the elements of a candle snapshot answer and the payload of the candle
// stream. All ten keys are required.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <string>

namespace quandrel::hypercore::types {

struct Candle {
    std::uint64_t open_time = 0;   // "t", ms
    std::uint64_t close_time = 0;  // "T", ms
    std::string coin;              // "s"
    std::string interval;          // "i", the wire name ("1m", "1M", ...)
    Decimal open;                  // "o"
    Decimal high;                  // "h"
    Decimal low;                   // "l"
    Decimal close;                 // "c"
    Decimal volume;                // "v"
    std::uint64_t num_trades = 0;  // "n"
    bool operator==(const Candle&) const = default;
};

QUANDREL_JSON_READERS(Candle);

}  // namespace quandrel::hypercore::types
