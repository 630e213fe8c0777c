// Fixed-point decimal numbers for exchange prices, sizes and amounts.
//
// A value is sign × mantissa × 10^-scale with a 96-bit unsigned mantissa and a scale from 0 to 28.
// The scale is part of the value's text ("1.50" keeps two places) but not of its numeric
// identity: 1.5 == 1.50, and both hash alike.
//
// Arithmetic is exact whenever the exact result fits (28 digits of scale, 96 bits of mantissa).
// When it does not, the result keeps as many digits as fit and is rounded half to even at the
// last one; a result whose integer part does not fit in 96 bits is an overflow (no value).
// Prices never come near these limits, but the type never loses digits silently below them.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "exchange/fallible.hpp"

namespace quandrel {

// How a value is brought to fewer decimal places.
enum class RoundingStrategy : std::uint8_t {
    MidpointNearestEven,   // halves to the even neighbour (banker's rounding)
    MidpointAwayFromZero,  // halves away from zero (2.5 -> 3, -2.5 -> -3)
    MidpointTowardZero,    // halves toward zero (2.5 -> 2, 2.51 -> 3)
    ToZero,                // truncation
    AwayFromZero,          // any remainder rounds away from zero
    ToNegativeInfinity,    // floor
    ToPositiveInfinity,    // ceiling
};

class Decimal {
public:
    static constexpr std::uint32_t kMaxScale = 28;

    // Zero with scale 0.
    constexpr Decimal() = default;

    static Decimal from_i64(std::int64_t value);
    static Decimal from_u64(std::uint64_t value);
    // mantissa × 10^-scale; none when the scale exceeds 28.
    static std::optional<Decimal> from_scaled(std::int64_t mantissa, std::uint32_t scale);
    // The full constructor: `mantissa` must be below 2^96 and `scale` at most 28, else none.
    static std::optional<Decimal> from_parts(unsigned __int128 mantissa, std::uint32_t scale, bool negative);

    // Plain notation: optional "+" or "-", digits with at most one ".", "_" allowed between
    // digits. More than 28 fractional digits, or more than fit 96 bits behind the point, are
    // rounded at the first digit that does not fit (5 and above rounds up); too many integer
    // digits fail. Error texts: "Invalid decimal: empty", "Invalid decimal: unknown character",
    // "Invalid decimal: two decimal points", "Invalid decimal: no digits found",
    // "Invalid decimal: must start lead with a number",
    // "Invalid decimal: overflow from too many digits".
    static Fallible<Decimal> parse(std::string_view text);

    // The common case of parse(), decided inline: an optional sign, then at most 19 digits with
    // at most one "." among or after them. Gives what parse() gives for such a text, and none for
    // every other text (parse() decides those).
    static std::optional<Decimal> parse_short(std::string_view text) {
        const char* const last = text.data() + text.size();
        Decimal d;
        const char* const end = parse_short_prefix(text.data(), last, d);
        if (!end || end != last) return std::nullopt;
        return d;
    }

    // parse_short over the bytes from `first` up to the first one it does not take (another
    // sign, a second ".", any other character, or `last`), returned with the value in `out`.
    // Nullptr when no digit is found or the digits run past 19 (then `out` is unchanged). The text
    // [first, returned) gives the same value through parse_short.
    static const char* parse_short_prefix(const char* first, const char* last, Decimal& out) {
        const char* p = first;
        bool negative = false;
        if (p < last && (*p == '-' || *p == '+')) {
            negative = *p == '-';
            ++p;
        }
        const char* const digits_start = p;
        const char* const limit = last - p > 19 ? p + 19 : last;
        std::uint64_t v = 0;
        while (p < limit && *p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
        std::uint32_t places = 0;
        if (p < last && *p == '.') {
            const char* const dot = p++;
            const char* const frac_limit = last - p > 19 - (dot - digits_start) ? p + (19 - (dot - digits_start)) : last;
            while (p < frac_limit && *p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
            places = static_cast<std::uint32_t>(p - dot - 1);
            if (p - digits_start == 1) return nullptr;  // "." alone
        } else if (p == digits_start) {
            return nullptr;
        }
        if (p < last && *p >= '0' && *p <= '9') return nullptr;  // a twentieth digit
        out = Decimal(v, places, negative);
        return p;
    }

    // Scientific notation: a plain-notation mantissa, "e" or "E", an exponent with optional sign.
    // A negative exponent raises the scale (failing beyond 28); a positive one lowers it, and
    // when it exceeds the scale the value is multiplied out and normalised (1.20e5 is 120000).
    static Fallible<Decimal> parse_scientific(std::string_view text);

    // Plain notation, and when that fails scientific notation; the error is the scientific one.
    static Fallible<Decimal> parse_any(std::string_view text);

    // The shortest text that reads back to `value`, in plain notation, parsed as above.
    // Fails for NaN, infinities and magnitudes of 2^96 and beyond ("Error while converting to
    // Decimal"). Digits beyond 28 places round away as the parser rounds them.
    static Fallible<Decimal> from_f64(double value);

    // 10^exponent for exponents from -28 to 28 (10^-3 is 0.001 with scale 3); none otherwise.
    static std::optional<Decimal> pow10(int exponent);

    // The nearest 64-bit float (correctly rounded from the exact value).
    double to_f64() const;
    // The value without its fraction when it fits a signed 64-bit integer.
    std::optional<std::int64_t> to_i64() const;

    unsigned __int128 mantissa() const { return mantissa_; }
    std::uint32_t scale() const { return scale_; }
    bool is_sign_negative() const { return negative_; }
    bool is_zero() const { return mantissa_ == 0; }
    // Below zero (a negative zero is not).
    bool is_negative() const { return negative_ && mantissa_ != 0; }
    bool is_positive() const { return !negative_ && mantissa_ != 0; }

    Decimal abs() const;
    Decimal operator-() const;

    // None on overflow (and on division by zero).
    std::optional<Decimal> checked_add(const Decimal& other) const;
    std::optional<Decimal> checked_sub(const Decimal& other) const;
    std::optional<Decimal> checked_mul(const Decimal& other) const;
    std::optional<Decimal> checked_div(const Decimal& other) const;

    // Rounded to at most `places` decimal places (unchanged when it has no more).
    Decimal round_dp(std::uint32_t places, RoundingStrategy strategy) const;
    Decimal trunc() const { return round_dp(0, RoundingStrategy::ToZero); }
    Decimal floor() const { return round_dp(0, RoundingStrategy::ToNegativeInfinity); }
    Decimal ceil() const { return round_dp(0, RoundingStrategy::ToPositiveInfinity); }

    // Trailing fractional zeros removed; any zero becomes plain 0 (scale 0, no sign).
    Decimal normalize() const;

    // The exact ceiling of the base-10 logarithm; none for zero and negative values.
    // Exact powers of ten give their exponent (100 -> 2, 0.01 -> -2), others round up
    // (99.99 -> 2, 100.01 -> 3).
    std::optional<int> log10_ceil() const;

    // Plain text keeping the scale: "1.50", "-0.001", "250.000".
    std::string to_string() const;
    // Plain text of the normalised value: "1.5", "250", "0.0001", "0" for any zero.
    std::string to_normalized_string() const;

    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

    std::size_t hash() const;

private:
    constexpr Decimal(unsigned __int128 mantissa, std::uint32_t scale, bool negative)
        : mantissa_(mantissa), scale_(scale), negative_(negative) {}

    unsigned __int128 mantissa_ = 0;
    std::uint32_t scale_ = 0;
    bool negative_ = false;

    friend struct DecimalAccess;
};

std::ostream& operator<<(std::ostream& os, const Decimal& d);

// Arithmetic operators for callers that have already ruled out overflow (prices and sizes).
// An overflow or a division by zero throws std::overflow_error / std::domain_error.
Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);
Decimal operator*(const Decimal& a, const Decimal& b);
Decimal operator/(const Decimal& a, const Decimal& b);

}  // namespace quandrel

template <>
struct std::hash<quandrel::Decimal> {
    std::size_t operator()(const quandrel::Decimal& d) const noexcept { return d.hash(); }
};

template <>
struct fmt::formatter<quandrel::Decimal> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quandrel::Decimal& d, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(d.to_string(), ctx);
    }
};
