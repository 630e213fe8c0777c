// Sizes and prices as they go on the wire: exact decimals of the coin's steps, never the binary
// neighbour of an f64.
#include "core/orders/order_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using kelvane::orders::kDecimalConversionError;
using kelvane::orders::WireUnits;

// The plain decimal text of n / 10^places, trailing zeros removed.
std::string exact_text(std::uint64_t n, int places) {
    std::string digits = std::to_string(n);
    // Pads so that at least one digit stands before the point: 5 with 3 places becomes "0005",
    // split into "0" and "005". Without the padding, digits.size() - places would wrap around,
    // since it is unsigned.
    if (static_cast<int>(digits.size()) <= places) digits.insert(0, places + 1 - digits.size(), '0');
    std::string out = digits.substr(0, digits.size() - places);
    std::string frac = digits.substr(digits.size() - places);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // A whole number loses its point as well: 1000 with 3 places gives "1", not "1.".
    return frac.empty() ? out : out + "." + frac;
}

// The expected text is built from the integer k alone, so no floating-point rounding can enter it.
// At k = 0 the sell is -0.0, which must still be written as "0" with no sign.
TEST(OrderWire, EverySizeOfThousandthsIsWrittenExactly) {
    const WireUnits units{3, {5}};
    for (std::uint64_t k = 0; k <= 100'000; ++k) {
        const double size = static_cast<double>(k) / 1000.0;
        auto d = units.size(size);
        ASSERT_TRUE(d.ok()) << k;
        ASSERT_EQ(d->to_normalized_string(), exact_text(k, 3)) << "size " << k << "/1000";
        // A sell of the same size writes the same magnitude.
        ASSERT_EQ(units.size(-size)->to_normalized_string(), exact_text(k, 3));
    }
    // Sums that land next to a step, and sizes between steps (halves away from zero).
    struct Case {
        double size;
        std::uint32_t decimals;
        const char* text;
    };
    // 0.1 + 0.2 is 0.30000000000000004 in binary and must come out as "0.3". 2.5 with no decimals
    // tells halves away from zero ("3") from halves to even ("2"). 0.00004 at 4 decimals rounds
    // down to "0" and is not an error.
    const Case cases[] = {
        {0.1 + 0.2, 3, "0.3"},        {0.3, 5, "0.3"},      {0.0125, 3, "0.013"}, {0.012345, 3, "0.012"},
        {2.5, 0, "3"},                {0.00004, 4, "0"},    {1.0 / 3.0, 5, "0.33333"},
        {123456.789, 2, "123456.79"},
    };
    for (const auto& c : cases) {
        const WireUnits u{c.decimals, {5}};
        EXPECT_EQ(u.size(c.size)->to_normalized_string(), c.text) << c.size;
    }
    // 1e300 is finite but still has to be refused, with the same error value as NaN and infinity.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        auto d = units.size(bad);
        ASSERT_FALSE(d.ok()) << bad;
        EXPECT_EQ(d.error(), kDecimalConversionError);
    }
}

TEST(OrderWire, PricesAreTheTickRulesDecimal) {
    const WireUnits cents{3, {2}};
    // Starts at 1 because a price of zero is refused, whereas a size of zero is written.
    for (std::uint64_t k = 1; k <= 10'000; ++k) {
        const double price = static_cast<double>(k) / 100.0;
        auto d = cents.price(price);
        ASSERT_TRUE(d.ok()) << k;
        ASSERT_EQ(d->to_normalized_string(), exact_text(k, 2)) << "price " << k << "/100";
    }
    struct Case {
        double price;
        std::int64_t max_decimals;
        const char* text;
    };
    // Two limits meet here, five significant digits and max_decimals, and the tighter one wins:
    // 971.2346 becomes 971.23 when 5 decimals are allowed, but 971.2 when only 1 is.
    const Case cases[] = {
        {100.0 * 1.01, 2, "101"},  // 101.00000000000001 in binary
        {100.0 * 0.99, 2, "99"},   {200.0 * 1.01, 2, "202"},       {200.0 * 0.99, 2, "198"},
        {971.2346, 5, "971.23"},   {971.2346, 1, "971.2"},         {0.123456, 5, "0.12346"},
        {0.1 + 0.2, 6, "0.3"},     {12345.5, 5, "12345"},          {97123.45 * 1.01, 1, "98095"},
        {0.000123456, 6, "0.000123"},
    };
    for (const auto& c : cases) {
        const WireUnits u{3, {c.max_decimals}};
        auto d = u.price(c.price);
        ASSERT_TRUE(d.ok()) << c.price;
        EXPECT_EQ(d->to_normalized_string(), c.text) << c.price;
        // Compared without a tolerance: the rounded double must be the very one that parsing the
        // wire text gives, so the two forms of a price cannot drift apart.
        EXPECT_EQ(u.round_price(c.price), std::stod(c.text)) << c.price;
    }
    for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(cents.price(bad).ok()) << bad;
}

}  // namespace
