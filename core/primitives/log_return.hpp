// The log return of a price against the previous one: ln(price / previous).
//
// Consecutive trades at one price are the common case; their return is exactly 0 (x / x is
// exactly 1 for every finite non-zero x, and ln 1 is +0), so it is given without the logarithm.
//
//   const double r = log_return(trade.price, *last_price_);
#pragma once

#include <cmath>

namespace kelvane::primitives {

inline double log_return(double price, double previous) {
    if (price == previous && std::isfinite(price) && price != 0.0) return 0.0;
    return std::log(price / previous);
}

}  // namespace kelvane::primitives
