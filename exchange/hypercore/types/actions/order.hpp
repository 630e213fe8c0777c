// Order placement: the "order" action and the records inside it.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace quandrel::hypercore::types {

enum class TimeInForce : std::uint8_t { Alo, Ioc, Gtc, FrontendMarket };
enum class TpSl : std::uint8_t { Tp, Sl };
enum class OrderGrouping : std::uint8_t { Na, NormalTpsl, PositionTpsl };

// The texts must agree with the table in api/basic_order.cpp, which reads the same four names back
// into this enum.
constexpr std::string_view to_string(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Alo: return "Alo";
        case TimeInForce::Ioc: return "Ioc";
        case TimeInForce::Gtc: return "Gtc";
        case TimeInForce::FrontendMarket: return "FrontendMarket";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it falls back
    // to the same choice as Limit's default.
    return "Gtc";
}
// Whatever is not Tp is written "sl".
constexpr std::string_view to_string(TpSl t) { return t == TpSl::Tp ? "tp" : "sl"; }
constexpr std::string_view to_string(OrderGrouping g) {
    switch (g) {
        case OrderGrouping::Na: return "na";
        case OrderGrouping::NormalTpsl: return "normalTpsl";
        case OrderGrouping::PositionTpsl: return "positionTpsl";
    }
    return "na";
}

struct Limit {
    TimeInForce tif = TimeInForce::Gtc;
    bool operator==(const Limit&) const = default;
};

// The trigger price stands beside the order's own limit_px, which OrderRequest carries for both
// kinds of placement. A default Trigger is a stop loss executed at market.
struct Trigger {
    bool is_market = true;
    Decimal trigger_px;
    TpSl tpsl = TpSl::Sl;
    bool operator==(const Trigger&) const = default;
};

// Written as {"limit": {...}} or {"trigger": {...}}.
using OrderTypePlacement = std::variant<Limit, Trigger>;

// A default request is a buy with a plain Gtc limit: order_type starts as its first alternative,
// Limit, so reordering OrderTypePlacement would change that default.
struct OrderRequest {
    std::uint64_t asset = 0;       // "a"
    bool is_buy = true;            // "b"
    Decimal limit_px;              // "p"
    Decimal sz;                    // "s"
    bool reduce_only = false;      // "r"
    OrderTypePlacement order_type; // "t"
    Cloid cloid;                   // "c", left out when all zero
    bool operator==(const OrderRequest&) const = default;
};

// One grouping covers the whole batch; orders that need different groupings have to go in separate
// batches.
struct BatchOrder {
    std::vector<OrderRequest> orders;
    OrderGrouping grouping = OrderGrouping::Na;
    bool operator==(const BatchOrder&) const = default;
};

}  // namespace quandrel::hypercore::types
