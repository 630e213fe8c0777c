// The order as the account's order-update feed describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/hypercore/types/side.hpp"
#include "exchange/hypercore/types/side_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct WsBasicOrder {
    std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch; first in the array form
    std::string coin;
    Side side = Side::B;
    Decimal limit_px;  // `limitPx`
    Decimal sz;
    std::uint64_t oid = 0;
    Decimal orig_sz;  // `origSz`
    std::optional<Cloid> cloid;

    friend bool operator==(const WsBasicOrder&, const WsBasicOrder&) = default;
};

// Texts "struct WsBasicOrder", "struct WsBasicOrder with 8 elements".
QUANDREL_JSON_READERS(WsBasicOrder);

}  // namespace quandrel::hypercore::types
