// std::fmax and std::fmin without a library call for two numbers.
//
// The library gives the first argument when it is strictly larger (smaller) and the second one
// otherwise, signed zeros included (fmax(0.0, -0.0) is -0.0); these give the same bits, written as
// comparisons the compiler keeps inline. A NaN on either side goes to the library.
//
//   high = max_of(high, x);  // the same as std::fmax(high, x)
#pragma once

#include <cmath>

namespace kelvane::primitives {

inline double max_of(double a, double b) {
    if (a > b) return a;
    if (b >= a) return b;
    return std::fmax(a, b);
}

inline double min_of(double a, double b) {
    if (a < b) return a;
    if (b <= a) return b;
    return std::fmin(a, b);
}

}  // namespace kelvane::primitives
