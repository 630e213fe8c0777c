// One open order as the "frontendOpenOrders" query reports it.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/hypercore/types/actions/order.hpp"
#include "exchange/hypercore/types/side.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quandrel::hypercore::types::api {

// The kind of an open order; the wire names carry spaces ("Stop Market").
enum class OrderType : std::uint8_t {
    Limit,
    Market,
    Trigger,
    StopMarket,
    StopLimit,
    TakeProfitMarket,
    TakeProfitLimit,
};

struct BasicOrder {
    std::uint64_t timestamp = 0;             // "timestamp", ms
    std::string coin;                        // "coin"
    Side side = Side::B;                     // "side"
    Decimal limit_px;                        // "limitPx"
    Decimal sz;                              // "sz", still open
    std::uint64_t oid = 0;                   // "oid"
    Decimal orig_sz;                         // "origSz"
    std::optional<Cloid> cloid;              // "cloid"
    OrderType order_type = OrderType::Limit; // "orderType"
    std::optional<TimeInForce> tif;          // "tif"
    bool reduce_only = false;                // "reduceOnly"
    bool operator==(const BasicOrder&) const = default;
};

QUANDREL_JSON_READERS(OrderType);
QUANDREL_JSON_READERS(BasicOrder);

}  // namespace quandrel::hypercore::types::api

namespace quandrel::hypercore::types {
// "Alo", "Ioc", "Gtc", "FrontendMarket".
QUANDREL_JSON_READERS(TimeInForce);
}  // namespace quandrel::hypercore::types
