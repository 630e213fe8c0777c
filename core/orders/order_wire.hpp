// How the engine's f64 prices and sizes become the exchange's decimal numbers.
//
// A size is sent as a whole number of size steps at the coin's size decimals: 0.3 with three
// size decimals is 300 steps, written "0.3", never the binary neighbour "0.29999999999999999".
// A price is read through its shortest decimal text and brought to the coin's tick; the decimal
// the tick rule returns is what goes on the wire, never passed back through f64.
//
//   WireUnits units{.size_decimals = 3, .price_tick = {5}};
//   units.size(0.0125);   // 0.013
//   units.price(101.00000000000001);   // 101.00 (sent as "101")
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/fallible.hpp"
#include "exchange/hypercore/price_tick.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"

#include <cstdint>

namespace kelvane::orders {

// The decimal library's conversion error: a value that is not finite or out of range.
inline constexpr std::string_view kDecimalConversionError = "Error while converting to Decimal";

// |size| × scale rounded to the nearest whole number, halves away from zero.
double round_to_steps(double size, double size_scale);

struct WireUnits {
    std::uint32_t size_decimals = 0;
    quandrel::hypercore::PriceTick price_tick;

    // 10^size_decimals.
    double size_scale() const;
    // |size| brought to the size step, as an f64 (what the order manager keeps as a target).
    double round_size(double size) const;
    // |size| as a whole number of size steps; fails with the conversion error when the size is
    // not finite or the step count does not fit.
    quandrel::Fallible<quandrel::Decimal> size(double size) const;
    // The price brought to the tick; fails for a price that is not a positive finite number.
    quandrel::Fallible<quandrel::Decimal> price(double price) const;
    // The same as an f64 (for comparisons and clamping only, never for the wire). A price the tick
    // rule has no answer for is returned unchanged.
    double round_price(double price) const;
};

// The client order id of the engine's order number `order_id`: the number as little-endian u64,
// then eight zero bytes.
inline quandrel::hypercore::types::Cloid order_cloid(std::uint64_t order_id) {
    return quandrel::hypercore::types::Cloid::from_order_number(order_id);
}

}  // namespace kelvane::orders
