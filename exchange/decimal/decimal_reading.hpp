// The pure text side of reading exchange decimals from JSON: how a JSON number becomes decimal
// text and how the texts of the readings are worded. The JSON layer only decides which of these
// applies to the value in front of it.
//
// Two readings exist:
//  - the standard reading (most decimal fields): a string in plain, else scientific notation;
//    an integer exactly; any other number through its shortest round-trip text in plain
//    notation (1e-7 reads as 0.0000001);
//  - the generic-value reading (decimal_from_json_value and the readings built on it): a
//    string in plain notation only; an integer exactly; any other number through the JSON
//    reader's own text of it, which uses exponent notation outside [1e-5, 1e16) and therefore
//    fails to parse there ("invalid decimal number `1e-6`: Invalid decimal: unknown character").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/decimal/decimal.hpp"

namespace quandrel::decimal_reading {

// Expected text of the standard reading's invalid-type and invalid-value errors.
inline constexpr std::string_view kExpectedDecimal = "a Decimal type representing a fixed-point number";
// The generic-value reading of anything but a string or a number.
inline constexpr std::string_view kExpectedStringOrNumber = "expected decimal as string or number";
// The optional pair reading of an array that does not hold exactly two values.
inline constexpr std::string_view kExpectedTwoValues = "expected array with exactly two decimal values";
// Expected text of the optional pair reading's invalid-type error.
inline constexpr std::string_view kExpectedSequence = "a sequence";

// Shortest text that reads back to `value`, in plain notation, never with an exponent
// (1e-7 -> "0.0000001", 1.0 -> "1", 1e20 -> "100000000000000000000"). NaN and infinities
// give "NaN", "inf" and "-inf".
std::string f64_plain_text(double value);

// The JSON reader's text of a floating-point number: shortest round-trip digits, in plain
// notation when the magnitude is at least 0.00001 and below 10^16 (a whole number ends in ".0",
// zero is "0.0"), otherwise in exponent notation ("1e-6", "1.5e-7", "1e+16").
std::string f64_json_text(double value);

// Standard reading. A string: plain notation, else scientific notation; on failure the caller
// reports the invalid-value error with the string and kExpectedDecimal.
Fallible<Decimal> standard_from_string(std::string_view text);
// A number with a fraction or an exponent (or an integer beyond 64 bits, read as f64): its
// shortest plain text parsed as a decimal; failure means the invalid-value error with kExpectedDecimal.
Fallible<Decimal> standard_from_f64(double value);

// Generic-value reading. Integers are exact and cannot fail.
Decimal value_from_i64(std::int64_t value);
Decimal value_from_u64(std::uint64_t value);
// Any other number: "invalid decimal number `{text}`: {parser message}" on failure.
Fallible<Decimal> value_from_f64(double value);
// A string, plain notation only: "invalid decimal string `{text}`: {parser message}" on failure.
Fallible<Decimal> value_from_string(std::string_view text);

}  // namespace quandrel::decimal_reading
