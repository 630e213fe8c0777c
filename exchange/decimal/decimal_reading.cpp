/*
 * Two routes turn doubles and strings into decimals. On both, a double first becomes its shortest
 * round-trip text, which Decimal::parse then reads; they differ in whether that text may carry an
 * exponent and in how a failure is worded. Integers skip the text step.
 */
#include "exchange/decimal/decimal_reading.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace quandrel::decimal_reading {

namespace {

std::string non_finite_text(double value) {
    // NaN compares false with everything, so without this earlier test it would come out as "inf".
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string f64_plain_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    // The shortest round-trip digits, laid out without an exponent. (The library's fixed layout
    // is not the same thing above 2^53: it writes the binary value's exact integer, so 1e23 would
    // read as 99999999999999991611392 instead of 1e23.)
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+22"
    // Finite scientific text has an 'e' to split at; NaN and infinities do not, so they had to
    // return earlier.
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    // from_chars accepts a leading minus but not a plus, so the plus of "e+22" is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    // The value is 0.<digits> x 10^point.
    const long point = static_cast<long>(exponent) + 1;
    const long n = static_cast<long>(digits.size());
    // 1.25e+22 has digits 125 and point 23, so twenty zeros follow. Zero arrives as "0e+00" and
    // stays "0".
    if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else if (point <= 0) {
        // 1e-07 has digits 1 and point -6: "0.", six zeros, then 1.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // The point falls inside the digits: 1.25e+01 has digits 125 and point 2, giving 12.5.
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string f64_json_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    const double magnitude = std::fabs(value);
    // Zero is below the plain range and would otherwise get an exponent; signbit is needed because
    // -0.0 equals 0.0.
    if (magnitude == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string text(buf, res.ptr);
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // "1.5e-07" from the library: the exponent loses its leading zeros, keeps its sign.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string text(buf, res.ptr);
    const auto e = text.find('e');
    std::size_t digits = e + 2;  // after "e" and the sign
    std::size_t first = digits;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    // The scan stops before the last character, so at least one exponent digit survives.
    text.erase(digits, first - digits);
    return text;
}

Fallible<Decimal> standard_from_string(std::string_view text) { return Decimal::parse_any(text); }

Fallible<Decimal> standard_from_f64(double value) {
    // Rejected here so that the words "NaN" or "inf" never reach the parser.
    if (!std::isfinite(value)) return Fallible<Decimal>::failure("Error while converting to Decimal");
    return Decimal::parse(f64_plain_text(value));
}

Decimal value_from_i64(std::int64_t value) { return Decimal::from_i64(value); }

Decimal value_from_u64(std::uint64_t value) { return Decimal::from_u64(value); }

Fallible<Decimal> value_from_f64(double value) {
    // Kept in a variable because the failure message quotes the exact text that was parsed.
    const std::string text = f64_json_text(value);
    auto d = Decimal::parse(text);
    if (d) return d;
    return Fallible<Decimal>::failure(fmt::format("invalid decimal number `{}`: {}", text, d.error()));
}

Fallible<Decimal> value_from_string(std::string_view text) {
    auto d = Decimal::parse(text);
    if (d) return d;
    return Fallible<Decimal>::failure(fmt::format("invalid decimal string `{}`: {}", text, d.error()));
}

}  // namespace quandrel::decimal_reading
