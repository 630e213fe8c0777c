// One price level of an order book side.
#pragma once

#include <cstdint>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct BookLevel {
    Decimal px;
    Decimal sz;
    std::uint64_t n = 0;  // orders at the level

    friend bool operator==(const BookLevel&, const BookLevel&) = default;
};
QUANDREL_JSON_READERS(BookLevel);
QUANDREL_JSON_FRESH_READERS(BookLevel);

}  // namespace quandrel::hypercore::types
