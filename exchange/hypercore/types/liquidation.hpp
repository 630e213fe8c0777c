// The liquidation details the exchange attaches to a trade or a fill that came from one.
#pragma once

#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct Liquidation {
    std::string liquidated_user;  // `liquidatedUser`, as the exchange writes it (not parsed)
    Decimal mark_px;              // `markPx`
    std::string method;           // `method`

    friend bool operator==(const Liquidation&, const Liquidation&) = default;
};

// Object or array form; texts "struct Liquidation", "struct Liquidation with 3 elements".
QUANDREL_JSON_READERS(Liquidation);

}  // namespace quandrel::hypercore::types
