/*
 * Checks the two ways a double is written as text and the two ways a Decimal is read. The plain
 * text has no exponent, and the standard reading of a double goes through it. The generic value
 * reading goes through the JSON text instead and takes no exponent, so some doubles that the
 * standard reading accepts are errors there. Both keep the shortest digits that identify the
 * double.
 */
#include "exchange/decimal/decimal_reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace dr = quandrel::decimal_reading;

// The JSON form is plain from 0.00001 up to just below 1e16 and uses an exponent outside that
// range. A whole number in plain form gets ".0", and negative zero keeps its sign.
TEST(DecimalReading, JsonNumberTextLayout) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},        {0.0, "0.0"},          {-0.0, "-0.0"},       {1.5, "1.5"},
        {-3.25, "-3.25"},    {0.00001, "0.00001"},  {0.000001, "1e-6"},   {1.5e-7, "1.5e-7"},
        {1e16, "1e+16"},     {9999999999999998.0, "9999999999999998.0"}, {1.25e20, "1.25e+20"},
        {-1e-300, "-1e-300"}, {123456.789, "123456.789"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dr::f64_json_text(in), out) << in;
}

// Both 1e-7 and 1e16 would have an exponent in the JSON form. Whole numbers get no ".0" here.
TEST(DecimalReading, PlainTextNeverUsesAnExponent) {
    EXPECT_EQ(dr::f64_plain_text(1e-7), "0.0000001");
    EXPECT_EQ(dr::f64_plain_text(0.1), "0.1");
    EXPECT_EQ(dr::f64_plain_text(1e16), "10000000000000000");
    EXPECT_EQ(dr::f64_plain_text(1.5), "1.5");
}

TEST(DecimalReading, PlainTextKeepsTheShortestDigitsAtAnyMagnitude) {
    // Above 2^53 the shortest digits are padded with zeros; the binary value's exact integer
    // (1e23 is held as 99999999999999991611392) is a different number.
    const std::pair<double, std::string> cases[] = {
        {1e23, "100000000000000000000000"},
        {-1e23, "-100000000000000000000000"},
        {1.2345678901234568e22, "12345678901234568000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {9007199254740993.0, "9007199254740992"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-1.5e-7, "-0.00000015"},
        {123.456, "123.456"},
        {100.0, "100"},
        {5e-324, "0." + std::string(323, '0') + "5"},
    };
    // Two inputs need care: 9007199254740993 is 2^53 + 1, which no double can hold, so the literal
    // itself rounds to ...992. 5e-324 is the smallest positive double and needs 324 decimal
    // places.
    for (const auto& [in, out] : cases) EXPECT_EQ(dr::f64_plain_text(in), out) << in;
    // The Decimal must take the padded digits as well, not the binary value's exact integer.
    EXPECT_EQ(dr::standard_from_f64(1e23)->to_string(), "100000000000000000000000");
}

TEST(DecimalReading, StandardReading) {
    // A string: plain, else scientific.
    EXPECT_EQ(dr::standard_from_string("1.5")->to_string(), "1.5");
    EXPECT_EQ(dr::standard_from_string("1.5e0")->to_string(), "1.5");
    // The scientific fallback belongs to this reading only: value_from_string() rejects "1e-6" in
    // the next test.
    EXPECT_EQ(dr::standard_from_string("1e-3")->to_string(), "0.001");
    EXPECT_FALSE(dr::standard_from_string("abc"));
    // A number with a fraction: through the shortest plain text.
    EXPECT_EQ(dr::standard_from_f64(0.1)->to_string(), "0.1");
    EXPECT_EQ(dr::standard_from_f64(1.5)->to_string(), "1.5");
    EXPECT_EQ(dr::standard_from_f64(0.001)->to_string(), "0.001");
    EXPECT_EQ(dr::standard_from_f64(1e-7)->to_string(), "0.0000001");
    // More than 15 significant digits may lose the last ones, as the double does.
    EXPECT_EQ(dr::standard_from_f64(0.12345678901234567890)->to_string(), "0.12345678901234568");
    // Beyond the decimal's range.
    EXPECT_FALSE(dr::standard_from_f64(1e30));
    // Infinity has no decimal digits, so it gives a failed result like the value out of range.
    EXPECT_FALSE(dr::standard_from_f64(std::numeric_limits<double>::infinity()));
}

TEST(DecimalReading, GenericValueReading) {
    EXPECT_EQ(dr::value_from_i64(-3).to_string(), "-3");
    // Integers must not pass through a double on the way: the largest 64-bit value would round up
    // to 18446744073709551616.
    EXPECT_EQ(dr::value_from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(), "18446744073709551615");
    EXPECT_EQ(dr::value_from_f64(0.00001)->to_string(), "0.00001");
    // The trailing zero comes from the JSON text "1.0" and stays in the Decimal's scale.
    EXPECT_EQ(dr::value_from_f64(1.0)->to_string(), "1.0");
    EXPECT_EQ(dr::value_from_string("0.00001")->to_string(), "0.00001");
    EXPECT_EQ(dr::value_from_string("0.000001")->to_string(), "0.000001");

    // The error quotes the text that was parsed and says whether it came from a number or a
    // string. For 0.000001 that text is "1e-6", where the letter e is the unknown character; the
    // string "0.000001" above has no exponent and is read.
    const struct {
        quandrel::Fallible<quandrel::Decimal> got;
        const char* error;
    } failures[] = {
        {dr::value_from_f64(0.000001), "invalid decimal number `1e-6`: Invalid decimal: unknown character"},
        {dr::value_from_f64(1e16), "invalid decimal number `1e+16`: Invalid decimal: unknown character"},
        {dr::value_from_string("1e-6"), "invalid decimal string `1e-6`: Invalid decimal: unknown character"},
        {dr::value_from_string(""), "invalid decimal string ``: Invalid decimal: empty"},
        {dr::value_from_string("1.2.3"), "invalid decimal string `1.2.3`: Invalid decimal: two decimal points"},
    };
    for (const auto& f : failures) {
        // Must stop the test on an unexpected success, since error() is read next.
        ASSERT_FALSE(f.got) << f.error;
        EXPECT_EQ(f.got.error(), f.error);
    }
}
