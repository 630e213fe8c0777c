/*
 * Pins the results of a fixed-point decimal type: a whole number below 2^96, a scale of 0 to 28
 * places and a sign. Many tests send a table of texts through dec() or a parser, apply an
 * operation and compare to_string(), because that text shows the scale as well as the value.
 * Comparing two Decimal objects ignores the scale, so 1.0 equals 1.00, and serves where the value
 * alone matters. The tests share no changing state, so their order is free.
 */
#include "exchange/decimal/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <unordered_set>

using quandrel::Decimal;
using quandrel::RoundingStrategy;

namespace {

// A bad text is reported and a default Decimal returned, so the calling test runs on and may show
// follow-on failures. The fatal ASSERT_ macros contain a bare return and would not compile in a
// function that returns a value.
Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    if (!d) ADD_FAILURE() << "not a decimal: " << text << ": " << d.error();
    return d ? *d : Decimal();
}

const char* const kMax = "79228162514264337593543950335";  // 2^96 - 1

}  // namespace

TEST(DecimalParse, PlainNotationKeepsDigitsAndScale) {
    struct Case {
        const char* in;
        const char* text;  // to_string(), which keeps the scale
        std::uint32_t scale;
    };
    const Case cases[] = {
        {"0", "0", 0},
        {"1.5", "1.5", 1},
        {"-1.50", "-1.50", 2},
        {"+18.250", "18.250", 3},
        {".5", "0.5", 1},
        {"1.", "1", 0},
        {"0.000100", "0.000100", 6},
        {"1_000.5", "1000.5", 1},
        {"007", "7", 0},
        // 19 digits fit 64 bits, 20 and more take the wide path; both give the same values.
        {"9999999999999999999", "9999999999999999999", 0},
        {"99999999999999999999", "99999999999999999999", 0},
        {"-1234567890.123456789", "-1234567890.123456789", 9},
        {"1234567890.1234567890", "1234567890.1234567890", 10},
        {"-0.00", "-0.00", 2},
        {kMax, kMax, 0},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335", 28},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001", 28},
        // Beyond 28 places the first digit that does not fit decides; the digits after it only
        // have to be digits.
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002", 28},
        {"0.00000000000000000000000000014999", "0.0000000000000000000000000001", 28},
        {"1.00000000000000000000000000049", "1.0000000000000000000000000005", 28},
        // 29 significant digits behind the point do not fit 96 bits: rounded at the 29th.
        {"9.99999999999999999999999999999", "10.000000000000000000000000000", 27},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse(c.in);
        // The fatal check comes first because the lines below dereference d, which holds no value
        // after a failed parse.
        ASSERT_TRUE(d) << c.in << ": " << d.error();
        EXPECT_EQ(d->to_string(), c.text) << c.in;
        // The scale also shows when a carry costs a place. 9.999... with 29 nines behind the point
        // rounds to 10 at 28 places, which would need the whole number 10^29; that is above 2^96 -
        // 1, so one place goes and the scale is 27.
        EXPECT_EQ(d->scale(), c.scale) << c.in;
    }
}

TEST(DecimalParse, PlainNotationErrors) {
    struct Case {
        const char* in;
        const char* error;
    };
    // Too many digits in front of the point are an error, so 2^96 is refused, while surplus places
    // behind the point are rounded in the test above. Exponents are refused here and left to
    // parse_scientific.
    const Case cases[] = {
        {"", "Invalid decimal: empty"},
        {"abc", "Invalid decimal: unknown character"},
        {"1e-6", "Invalid decimal: unknown character"},
        {" 1", "Invalid decimal: unknown character"},
        {"1 ", "Invalid decimal: unknown character"},
        {"1-", "Invalid decimal: unknown character"},
        {"--1", "Invalid decimal: unknown character"},
        {"0x10", "Invalid decimal: unknown character"},
        {"NaN", "Invalid decimal: unknown character"},
        {"1.2.3", "Invalid decimal: two decimal points"},
        {"-", "Invalid decimal: no digits found"},
        {".", "Invalid decimal: no digits found"},
        {"_1", "Invalid decimal: must start lead with a number"},
        {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
        {"100000000000000000000000000000", "Invalid decimal: overflow from too many digits"},
        // Past the digit that decides the rounding the text is still checked.
        {"0.12345678901234567890123456789abc", "Invalid decimal: unknown character"},
        {"1.00000000000000000000000000000001e5", "Invalid decimal: unknown character"},
        {"0.00000000000000000000000000001 ", "Invalid decimal: unknown character"},
        {"0.000000000000000000000000000011.5", "Invalid decimal: two decimal points"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse(c.in);
        ASSERT_FALSE(d) << c.in << " parsed as " << *d;
        EXPECT_EQ(d.error(), c.error) << c.in;
    }
}

TEST(DecimalParse, ScientificNotation) {
    struct Case {
        const char* in;
        const char* text;
    };
    // The exponent is taken off the scale. 1.50e1 goes from scale 2 to 1 and gives 15.0; 1.20e5
    // would reach 2 - 5 = -3, so 120 is multiplied by 10^3 and the scale stops at 0.
    const Case cases[] = {
        {"1.5e0", "1.5"},     {"1e-6", "0.000001"},       {"1.2E-4", "0.00012"},  {"1.50e1", "15.0"},
        {"1e3", "1000"},      {"1.20e5", "120000"},       {"1e+3", "1000"},       {"-2.5e-2", "-0.025"},
        {"1e-+5", "0.00001"}, {"1e-28", "0.0000000000000000000000000001"}, {"7e28", "70000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse_scientific(c.in);
        ASSERT_TRUE(d) << c.in << ": " << d.error();
        EXPECT_EQ(d->to_string(), c.text) << c.in;
    }
    // The scale limit counts places and exponent together: 1.5e-28 needs 1 + 28 = 29. A positive
    // exponent is also limited to 28, so 1e29 fails there, while 8e28 gets past it and fails
    // because 8 * 10^28 is above 2^96 - 1.
    const std::pair<const char*, const char*> errors[] = {
        {"1.5", "Failed to parse"},
        {"1e", "Failed to parse"},
        {"1e+", "Failed to parse"},
        {"1e--5", "Failed to parse"},
        {"1e5x", "Failed to parse"},
        {"xe5", "Invalid decimal: unknown character"},
        {"e5", "Invalid decimal: empty"},
        {"1e-29", "Scale exceeds the maximum precision allowed: 29 > 28"},
        {"1.5e-28", "Scale exceeds the maximum precision allowed: 29 > 28"},
        {"1e29", "Scale exceeds the maximum precision allowed: 29 > 28"},
        {"8e28", "Number exceeds maximum value that can be represented."},
    };
    for (const auto& [in, error] : errors) {
        auto d = Decimal::parse_scientific(in);
        ASSERT_FALSE(d) << in;
        EXPECT_EQ(d.error(), error) << in;
    }
}

TEST(DecimalParse, AnyTriesPlainThenScientific) {
    EXPECT_EQ(Decimal::parse_any("1.5")->to_string(), "1.5");
    EXPECT_EQ(Decimal::parse_any("1.5e0")->to_string(), "1.5");
    EXPECT_EQ(Decimal::parse_any("1e-3")->to_string(), "0.001");
    EXPECT_EQ(Decimal::parse_any("abc").error(), "Failed to parse");
    // More digits than fit, with an exponent: the exponent is applied, never dropped.
    EXPECT_EQ(Decimal::parse_any("1.00000000000000000000000000000001e5")->to_string(),
              "100000.00000000000000000000000");
}

TEST(DecimalText, NormalizedTextDropsTrailingZerosAndSignOfZero) {
    // Zeros go only from behind the point: 250.000 becomes 250, but 100 stays 100 because the
    // scale does not fall below 0. Both ways to the text have to agree.
    const std::pair<const char*, const char*> cases[] = {
        {"18.250", "18.25"}, {"250.000", "250"}, {"0.000100", "0.0001"}, {"-0", "0"},  {"-0.000", "0"},
        {"0.10", "0.1"},     {"100", "100"},     {"-1.500", "-1.5"},     {"0.5", "0.5"}, {"1000.0001", "1000.0001"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(dec(in).to_normalized_string(), out) << in;
        EXPECT_EQ(dec(in).normalize().to_string(), out) << in;
    }
    // Scale and sign of zero are checked directly, since == takes -0.000 and 0 as equal and would
    // not notice a leftover.
    EXPECT_EQ(dec("-0.000").normalize().scale(), 0u);
    EXPECT_FALSE(dec("-0.000").normalize().is_sign_negative());
}

TEST(DecimalCompare, NumericEqualityOrderingAndHash) {
    EXPECT_EQ(dec("1.0"), dec("1.00"));
    EXPECT_EQ(dec("0"), dec("-0.000"));
    EXPECT_NE(dec("1.5"), dec("-1.5"));
    EXPECT_LT(dec("-2"), dec("-1.99"));
    EXPECT_LT(dec("-0.0001"), dec("0"));
    EXPECT_LT(dec("0.1"), dec("0.1000000000000000000000000001"));
    EXPECT_LT(dec("79228162514264337593543950334"), dec(kMax));
    EXPECT_GT(dec("7.9228162514264337593543950335"), dec("7.9228162514264337593543950334"));
    EXPECT_GT(dec("100"), dec("99.999999"));

    // Five entries must fold into two, one for 1 and one for 0. That needs the hash to agree with
    // ==: if 1.0 and 1.00 hashed apart, the set could keep both.
    std::unordered_set<Decimal> set{dec("1.0"), dec("1.00"), dec("1"), dec("0"), dec("-0.0")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(std::hash<Decimal>{}(dec("2.50")), std::hash<Decimal>{}(dec("2.5")));
}

TEST(DecimalArithmetic, KnownResults) {
    enum Op { Add, Sub, Mul, Div };
    struct Case {
        Op op;
        const char* a;
        const char* b;
        const char* result;  // to_string() of the result
    };
    // The results fix the scale as well. A sum takes the larger scale, so 1 + -3.000 is -2.000,
    // and a product adds them, so 1.10 * 1.10 is 1.2100. A quotient starts from the difference of
    // the scales, at least 0, and takes more places as it needs them: 100.00 / 8 keeps 2 places as
    // 12.50, and 10 / 4 goes from 0 to 1 as 2.5.
    const Case cases[] = {
        {Add, "1.1", "2.22", "3.32"},
        {Add, "0.1", "0.2", "0.3"},
        {Add, "-1.5", "1.5", "0.0"},
        {Add, "-1.5", "0.25", "-1.25"},
        {Add, "1", "-3.000", "-2.000"},
        {Sub, "101.234", "0.004", "101.230"},
        {Sub, "0", "0.1", "-0.1"},
        {Mul, "18.25", "0.5", "9.125"},
        {Mul, "-2", "3.5", "-7.0"},
        {Mul, "-2", "-3", "6"},
        {Mul, "1.10", "1.10", "1.2100"},
        {Mul, "10123", "0.01", "101.23"},
        {Div, "1", "4", "0.25"},
        {Div, "10", "4", "2.5"},
        {Div, "101.234", "0.01", "10123.4"},
        {Div, "0.5", "0.00001", "50000"},
        {Div, "1", "0.01", "100"},
        {Div, "100.00", "8", "12.50"},
        {Div, "-7", "2", "-3.5"},
        {Div, "0", "3", "0"},
        {Div, "1", "3", "0.3333333333333333333333333333"},
        {Div, "2", "3", "0.6666666666666666666666666667"},
        {Div, "10", "3", "3.3333333333333333333333333333"},
        {Div, "1", "7", "0.1428571428571428571428571429"},
        {Div, "-1", "3", "-0.3333333333333333333333333333"},
        {Div, kMax, "1", kMax},
        {Div, kMax, "10", "7922816251426433759354395033.5"},
        // Exact results beyond 96 bits lose digits from the right, rounded half to even.
        {Mul, "0.0000000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
        {Mul, "1.0000000000000000000000000001", "1.0000000000000000000000000001",
         "1.0000000000000000000000000002"},
        {Mul, "3.3333333333333333333333333333", "3", "10.000000000000000000000000000"},
        {Mul, "7922816251426433759354395033.5", "10", kMax},
        {Add, "0.5", "79228162514264337593543950334", "79228162514264337593543950334"},
        {Add, "1.5", "79228162514264337593543950333", "79228162514264337593543950334"},
        {Add, "0.0000000000000000000000000001", "1", "1.0000000000000000000000000001"},
        {Add, "0.0000000000000000000000000001", "7.9228162514264337593543950335",
         "7.922816251426433759354395034"},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.a);
        const Decimal b = dec(c.b);
        std::optional<Decimal> r;
        switch (c.op) {
            case Add: r = a.checked_add(b); break;
            case Sub: r = a.checked_sub(b); break;
            case Mul: r = a.checked_mul(b); break;
            case Div: r = a.checked_div(b); break;
        }
        ASSERT_TRUE(r) << c.a << " op" << c.op << " " << c.b;
        // A result too wide for 96 bits gives up places. 0.5 + 79228162514264337593543950334 is a
        // tie with no room for the .5, so it stays at the even 334. 10^-28 +
        // 7.9228162514264337593543950335 would need the whole number 2^96, so it drops to 27
        // places and ends in 034.
        EXPECT_EQ(r->to_string(), c.result) << c.a << " op" << c.op << " " << c.b;
    }
}

TEST(DecimalArithmetic, OverflowAndDivisionByZeroGiveNoValue) {
    EXPECT_FALSE(dec(kMax).checked_add(dec("1")));
    // The range is judged after rounding: the exact sum ends in .4, below half, so it falls back
    // to the largest value instead of overflowing.
    EXPECT_EQ(dec(kMax).checked_add(dec("0.4"))->to_string(), kMax);
    EXPECT_FALSE(dec(kMax).checked_add(dec("0.5")));  // 2^96 - 0.5 rounds to even: 2^96
    EXPECT_FALSE(dec("-79228162514264337593543950335").checked_sub(dec("1")));
    EXPECT_FALSE(dec(kMax).checked_mul(dec("2")));
    EXPECT_FALSE(dec("10000000000000000").checked_mul(dec("10000000000000")));
    EXPECT_FALSE(dec("1").checked_div(dec("0")));
    EXPECT_FALSE(dec("1").checked_div(dec("-0.00")));
    EXPECT_FALSE(dec(kMax).checked_div(dec("0.1")));
    // The operators throw where the checked calls return an empty optional. domain_error is a
    // logic_error and overflow_error a runtime_error, so a handler for one of those bases misses
    // the other.
    EXPECT_THROW(dec("1") / dec("0"), std::domain_error);
    EXPECT_THROW(dec(kMax) * dec("2"), std::overflow_error);
    EXPECT_EQ((dec("1.5") + dec("2.25")).to_string(), "3.75");
}

TEST(DecimalRounding, EveryStrategyAtHalvesAndOffHalves) {
    using S = RoundingStrategy;
    struct Case {
        const char* in;
        std::uint32_t places;
        S strategy;
        const char* out;
    };
    // The midpoint strategies differ from each other only at an exact half. 101.235 to 2 places is
    // a tie and goes toward zero to 101.23, but 101.2351 is past the half and gives 101.24. The
    // directed ones ask whether anything but zeros is cut off: 1.21 away from zero is 1.3, while
    // 1.20 stays 1.2.
    const Case cases[] = {
        {"2.5", 0, S::MidpointTowardZero, "2"},
        {"2.51", 0, S::MidpointTowardZero, "3"},
        {"3.5", 0, S::MidpointTowardZero, "3"},
        {"-2.5", 0, S::MidpointTowardZero, "-2"},
        {"-2.51", 0, S::MidpointTowardZero, "-3"},
        {"101.235", 2, S::MidpointTowardZero, "101.23"},
        {"101.2351", 2, S::MidpointTowardZero, "101.24"},
        {"2.5", 0, S::MidpointAwayFromZero, "3"},
        {"-2.5", 0, S::MidpointAwayFromZero, "-3"},
        {"2.49", 0, S::MidpointAwayFromZero, "2"},
        {"2.5", 0, S::MidpointNearestEven, "2"},
        {"3.5", 0, S::MidpointNearestEven, "4"},
        {"-3.5", 0, S::MidpointNearestEven, "-4"},
        {"2.500001", 0, S::MidpointNearestEven, "3"},
        {"1.21", 1, S::AwayFromZero, "1.3"},
        {"-1.21", 1, S::AwayFromZero, "-1.3"},
        {"1.29", 1, S::ToZero, "1.2"},
        {"-1.29", 1, S::ToZero, "-1.2"},
        {"-1.21", 1, S::ToNegativeInfinity, "-1.3"},
        {"1.29", 1, S::ToNegativeInfinity, "1.2"},
        {"-1.29", 1, S::ToPositiveInfinity, "-1.2"},
        {"1.21", 1, S::ToPositiveInfinity, "1.3"},
        {"1.20", 1, S::AwayFromZero, "1.2"},
        // Never adds places.
        {"1.5", 4, S::MidpointTowardZero, "1.5"},
        {"0.123456", 5, S::MidpointTowardZero, "0.12346"},
        {"7.9228162514264337593543950335", 0, S::AwayFromZero, "8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.in).round_dp(c.places, c.strategy).to_string(), c.out)
            << c.in << " to " << c.places << " strategy " << static_cast<int>(c.strategy);
    }
    EXPECT_EQ(dec("-1.5").ceil().to_string(), "-1");
    EXPECT_EQ(dec("-1.5").floor().to_string(), "-2");
    EXPECT_EQ(dec("1.0001").ceil().to_string(), "2");
    EXPECT_EQ(dec("-1.9").trunc().to_string(), "-1");
}

TEST(DecimalLog10, ExactCeilingIncludingPowersOfTen) {
    // The result is the smallest m with 10^m not below the value: 99.99 and 100 give 2, 100.01
    // gives 3, and 0.000123 gives -3 because 10^-4 is smaller than it. The case
    // 1000000.0000000000000000001 needs exact arithmetic, since a double would round it to 1000000
    // and lead to 6 instead of 7.
    const std::pair<const char*, int> cases[] = {
        {"1", 0},      {"10", 1},      {"100", 2},     {"100.00", 2},  {"0.1", -1},   {"0.01", -2},
        {"0.010", -2}, {"99.99", 2},   {"100.01", 3},  {"0.000123", -3}, {"0.5", 0},  {"1.5", 1},
        {"101.234", 3}, {"123456", 6}, {"1000000", 6}, {"1000000.0000000000000000001", 7},
        {"0.0000000000000000000000000001", -28},       {kMax, 29},
    };
    for (const auto& [in, m] : cases) {
        auto got = dec(in).log10_ceil();
        ASSERT_TRUE(got) << in;
        EXPECT_EQ(*got, m) << in;
    }
    EXPECT_FALSE(dec("0").log10_ceil());
    EXPECT_FALSE(dec("-0.00").log10_ceil());
    EXPECT_FALSE(dec("-5").log10_ceil());
}

TEST(DecimalPow10, NegativeAndPositiveExponents) {
    EXPECT_EQ(Decimal::pow10(0)->to_string(), "1");
    EXPECT_EQ(Decimal::pow10(3)->to_string(), "1000");
    EXPECT_EQ(Decimal::pow10(-3)->to_string(), "0.001");
    // A negative exponent becomes the scale and a positive one goes into the whole number. Each
    // end stops at 28 for its own reason: the scale has no 29, and 10^29 does not fit 96 bits.
    EXPECT_EQ(Decimal::pow10(-28)->scale(), 28u);
    EXPECT_EQ(Decimal::pow10(28)->to_string(), "10000000000000000000000000000");
    EXPECT_FALSE(Decimal::pow10(-29));
    EXPECT_FALSE(Decimal::pow10(29));
}

TEST(DecimalConvert, IntegersInAndOut) {
    // The magnitude of this value, 2^63, does not fit int64_t, so a conversion that negated the
    // signed input would overflow.
    EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
    EXPECT_EQ(Decimal::from_i64(-3).to_string(), "-3");
    EXPECT_EQ(Decimal::from_scaled(-12345, 2)->to_string(), "-123.45");
    EXPECT_FALSE(Decimal::from_scaled(1, 29));
    // The fraction is cut off before the range is tested: with .9 behind it the value lies outside
    // int64_t, but its whole part is exactly the minimum.
    EXPECT_EQ(dec("-9223372036854775808.9").to_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(dec("9223372036854775808").to_i64());
    EXPECT_EQ(dec("42.99").to_i64(), 42);
    EXPECT_FALSE(Decimal::from_parts(static_cast<unsigned __int128>(1) << 96, 0, false));
}

TEST(DecimalConvert, FromF64ThroughShortestPlainText) {
    // The shortest text that gives the same double back turns 0.1 into 0.1 and not into its long
    // binary expansion. That text is then rounded to 28 places, so 1e-30 becomes zero with scale
    // 28 and 5e-29 rounds up to 10^-28.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {971.2346, "971.2346"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e22, "10000000000000000000000"},
        {123456789.12345679, "123456789.12345679"},
        {1e-30, "0.0000000000000000000000000000"},
        {5e-29, "0.0000000000000000000000000001"},
    };
    for (const auto& [in, out] : cases) {
        auto d = Decimal::from_f64(in);
        ASSERT_TRUE(d) << in << ": " << d.error();
        EXPECT_EQ(d->to_string(), out) << in;
    }
    // The last value is the double -2^96, one past the largest magnitude, so it is refused with
    // the same message as NaN and infinity.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e29, -7.922816251426434e28}) {
        auto d = Decimal::from_f64(bad);
        ASSERT_FALSE(d) << bad;
        EXPECT_EQ(d.error(), "Error while converting to Decimal");
    }
}

TEST(DecimalConvert, ToF64IsCorrectlyRounded) {
    // The comparison has no tolerance, so a result one bit off fails. The largest value, 2^96 - 1,
    // cannot be held exactly in a double and becomes 2^96.
    EXPECT_EQ(dec("0.1").to_f64(), 0.1);
    EXPECT_EQ(dec("971.23").to_f64(), 971.23);
    EXPECT_EQ(dec("-0.000001").to_f64(), -1e-6);
    EXPECT_EQ(dec("0.30000000000000004").to_f64(), 0.30000000000000004);
    EXPECT_EQ(dec(kMax).to_f64(), 79228162514264337593543950335.0);
    EXPECT_EQ(dec("0.0000000000000000000000000001").to_f64(), 1e-28);
    // Round trip of the engine's edge: f64 -> decimal -> f64 gives the same double.
    for (double v : {0.1, 1e-5, 97250.6, 0.12346, 3.141592653589793, 1e15 + 0.5}) {
        EXPECT_EQ(Decimal::from_f64(v)->to_f64(), v) << v;
    }
}

TEST(DecimalArithmetic, RandomIdentitiesHoldExactly) {
    // Values of up to 12 digits and 8 places: every sum, product and the quotient of a product
    // by one factor are exact, so these identities must hold digit for digit.
    std::mt19937_64 rng(20240611);
    auto random_decimal = [&rng] {
        // Whole numbers below 10^12 with a scale up to 8 keep an aligned sum below 2 * 10^20 and a
        // product below 10^24 with at most 16 places. Both fit, which is why the optionals below
        // are dereferenced unchecked; wider ranges would break that. The fixed seed makes a
        // failure repeat with the same values.
        const auto mantissa = static_cast<std::int64_t>(rng() % 1'000'000'000'000ULL);
        const auto scale = static_cast<std::uint32_t>(rng() % 9);
        const Decimal d = *Decimal::from_scaled(mantissa, scale);
        return (rng() & 1) ? -d : d;
    };
    for (int i = 0; i < 2000; ++i) {
        const Decimal a = random_decimal();
        const Decimal b = random_decimal();
        const Decimal sum = *a.checked_add(b);
        EXPECT_EQ(*sum.checked_sub(b), a) << a << " + " << b;
        EXPECT_EQ(sum.scale(), std::max(a.scale(), b.scale()));
        const Decimal product = *a.checked_mul(b);
        EXPECT_EQ(product.scale(), a.scale() + b.scale());
        EXPECT_EQ(product.mantissa(), a.mantissa() * b.mantissa());
        if (!b.is_zero()) {
            EXPECT_EQ(*product.checked_div(b), a) << a << " * " << b;
        }
        // Subtraction checks the comparison operators. When a equals b, is_negative() has to be
        // false for the zero difference.
        EXPECT_EQ(a < b, a.checked_sub(b)->is_negative()) << a << " vs " << b;
        EXPECT_EQ(a == b, a.checked_sub(b)->is_zero()) << a << " vs " << b;
        EXPECT_EQ(Decimal::parse(a.to_string()).value(), a);
        EXPECT_EQ(Decimal::from_f64(a.to_f64())->to_f64(), a.to_f64());
    }
}
