/*
 * Brings a size to whole steps and a price to the tick, where size and price return an error for
 * what cannot be converted while round_size and round_price return plain doubles without one.
 */
#include "core/orders/order_wire.hpp"

#include <cmath>

namespace kelvane::orders {

using quandrel::Decimal;
using quandrel::Fallible;

double round_to_steps(double size, double size_scale) { return std::round(std::fabs(size) * size_scale); }

double WireUnits::size_scale() const { return std::pow(10.0, static_cast<double>(size_decimals)); }

double WireUnits::round_size(double size) const {
    const double scale = size_scale();
    return round_to_steps(size, scale) / scale;
}

Fallible<Decimal> WireUnits::size(double size) const {
    const double steps = round_to_steps(size, size_scale());
    // Below 2^63 the step count is an exact integer and fits the decimal's mantissa.
    if (!std::isfinite(steps) || steps >= 9.2e18 || size_decimals > Decimal::kMaxScale)
        return Fallible<Decimal>::failure(std::string(kDecimalConversionError));
    auto d = Decimal::from_scaled(static_cast<std::int64_t>(steps), size_decimals);
    if (!d) return Fallible<Decimal>::failure(std::string(kDecimalConversionError));
    return *d;
}

Fallible<Decimal> WireUnits::price(double price) const {
    auto d = Decimal::from_f64(price);
    if (!d) return Fallible<Decimal>::failure(d.error());
    auto rounded = price_tick.round(*d);
    if (!rounded) return Fallible<Decimal>::failure(std::string(kDecimalConversionError));
    return *rounded;
}

double WireUnits::round_price(double price) const {
    auto d = this->price(price);
    // A price that cannot be converted comes back unrounded, so the result is not guaranteed to
    // lie on the tick.
    return d ? d->to_f64() : price;
}

}  // namespace kelvane::orders
