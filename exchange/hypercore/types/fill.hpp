// One execution of one of the account's orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/hypercore/types/liquidation.hpp"
#include "exchange/hypercore/types/side.hpp"
#include "exchange/hypercore/types/side_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct Fill {
    std::string coin;
    Decimal px;
    Decimal sz;
    Side side = Side::B;
    std::uint64_t time = 0;  // milliseconds since the Unix epoch
    Decimal start_position;  // `startPosition`
    std::string dir;         // the exchange's direction text ("Open Long", "Close Short", "Long > Short")
    Decimal closed_pnl;      // `closedPnl`
    std::string hash;
    std::uint64_t oid = 0;
    bool crossed = false;
    Decimal fee;
    std::uint64_t tid = 0;
    std::optional<Cloid> cloid;
    std::string fee_token;  // `feeToken`, required
    std::optional<Liquidation> liquidation;

    friend bool operator==(const Fill&, const Fill&) = default;
};

// Texts "struct Fill", "struct Fill with 16 elements". A list of fills is read as
// std::vector<Fill>, all or nothing.
QUANDREL_JSON_READERS(Fill);
QUANDREL_JSON_FRESH_READERS(Fill);

}  // namespace quandrel::hypercore::types
