#include "exchange/decimal/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quandrel {

using u128 = unsigned __int128;

namespace {

constexpr u128 kMantissaLimit = static_cast<u128>(1) << 96;  // mantissas stay below this
constexpr std::uint32_t kMaxScale = Decimal::kMaxScale;

constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> p{};
    u128 v = 1;
    for (auto& x : p) {
        x = v;
        v *= 10;
    }
    return p;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();

// Unsigned integer of up to 224 bits, enough for a product of two mantissas or a mantissa
// lifted by 10^28. Little-endian 32-bit limbs.
struct Wide {
    static constexpr int kLimbs = 7;
    std::array<std::uint32_t, kLimbs> limb{};

    static Wide from(u128 v) {
        Wide w;
        for (int i = 0; i < 4; ++i) w.limb[i] = static_cast<std::uint32_t>(v >> (32 * i));
        return w;
    }
    bool is_zero() const {
        return std::all_of(limb.begin(), limb.end(), [](std::uint32_t x) { return x == 0; });
    }
    bool fits96() const { return limb[3] == 0 && limb[4] == 0 && limb[5] == 0 && limb[6] == 0; }
    u128 low128() const {
        u128 v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 32) | limb[i];
        return v;
    }
    void mul_small(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (auto& x : limb) {
            std::uint64_t t = static_cast<std::uint64_t>(x) * m + carry;
            x = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    // Divides in place and returns the remainder.
    std::uint32_t div_small(std::uint32_t d) {
        std::uint64_t rem = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            std::uint64_t cur = (rem << 32) | limb[i];
            limb[i] = static_cast<std::uint32_t>(cur / d);
            rem = cur % d;
        }
        return static_cast<std::uint32_t>(rem);
    }
    void mul_pow10(std::uint32_t n) {
        while (n >= 9) {
            mul_small(1'000'000'000u);
            n -= 9;
        }
        if (n > 0) mul_small(static_cast<std::uint32_t>(kPow10[n]));
    }
    void add(const Wide& o) {
        std::uint64_t carry = 0;
        for (int i = 0; i < kLimbs; ++i) {
            std::uint64_t t = static_cast<std::uint64_t>(limb[i]) + o.limb[i] + carry;
            limb[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    // Requires *this >= o.
    void sub(const Wide& o) {
        std::int64_t borrow = 0;
        for (int i = 0; i < kLimbs; ++i) {
            std::int64_t t = static_cast<std::int64_t>(limb[i]) - o.limb[i] - borrow;
            borrow = t < 0 ? 1 : 0;
            limb[i] = static_cast<std::uint32_t>(t + (borrow << 32));
        }
    }
    friend int compare(const Wide& a, const Wide& b) {
        for (int i = kLimbs - 1; i >= 0; --i) {
            if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
        }
        return 0;
    }
    static Wide product(u128 a, u128 b) {
        Wide w;
        std::array<std::uint32_t, 3> x{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32),
                                       static_cast<std::uint32_t>(a >> 64)};
        std::array<std::uint32_t, 3> y{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32),
                                       static_cast<std::uint32_t>(b >> 64)};
        for (int i = 0; i < 3; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < 3; ++j) {
                std::uint64_t t = static_cast<std::uint64_t>(x[i]) * y[j] + w.limb[i + j] + carry;
                w.limb[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            w.limb[i + 3] = static_cast<std::uint32_t>(carry);
        }
        return w;
    }
};

int digit_count(u128 v) {
    int n = 1;
    while (n < 39 && v >= kPow10[n]) ++n;
    return n;
}

// Whether to step the truncated magnitude up by one, given the dropped part compared with half
// of one unit (`half_cmp`: -1 below, 0 exactly half, 1 above; `dropped` false when nothing was
// dropped).
bool round_up(RoundingStrategy s, bool dropped, int half_cmp, bool negative, bool odd) {
    if (!dropped) return false;
    switch (s) {
        case RoundingStrategy::MidpointNearestEven:
            return half_cmp > 0 || (half_cmp == 0 && odd);
        case RoundingStrategy::MidpointAwayFromZero:
            return half_cmp >= 0;
        case RoundingStrategy::MidpointTowardZero:
            return half_cmp > 0;
        case RoundingStrategy::ToZero:
            return false;
        case RoundingStrategy::AwayFromZero:
            return true;
        case RoundingStrategy::ToNegativeInfinity:
            return negative;
        case RoundingStrategy::ToPositiveInfinity:
            return !negative;
    }
    return false;
}

}  // namespace

// Internal access for the free helpers below.
struct DecimalAccess {
    static Decimal make(u128 m, std::uint32_t scale, bool negative) { return Decimal(m, scale, negative); }

    // Brings an exact wide magnitude with the given scale into range: drops digits (lowering the
    // scale) until the scale is at most 28 and the mantissa fits 96 bits, rounding half to even
    // over everything dropped. None when the integer part alone does not fit.
    static std::optional<Decimal> fit(Wide v, std::uint32_t scale, bool negative) {
        bool sticky = false;  // a non-zero digit was dropped before the last one
        std::uint32_t last = 0;
        bool dropped = false;
        while (scale > kMaxScale || !v.fits96()) {
            if (scale == 0) return std::nullopt;
            if (dropped && last != 0) sticky = true;
            last = v.div_small(10);
            dropped = true;
            --scale;
        }
        u128 m = v.low128();
        if (dropped && (last > 5 || (last == 5 && (sticky || (m & 1) != 0)))) {
            ++m;
            if (m == kMantissaLimit) {
                if (scale == 0) return std::nullopt;
                // 2^96 / 10 rounded half to even (the dropped digit is 6).
                m = m / 10 + 1;
                --scale;
            }
        }
        return Decimal(m, scale, negative && m != 0);
    }
};

Decimal Decimal::from_i64(std::int64_t value) {
    const bool neg = value < 0;
    const u128 mag = neg ? static_cast<u128>(-(static_cast<__int128>(value))) : static_cast<u128>(value);
    return Decimal(mag, 0, neg);
}

Decimal Decimal::from_u64(std::uint64_t value) { return Decimal(value, 0, false); }

std::optional<Decimal> Decimal::from_scaled(std::int64_t mantissa, std::uint32_t scale) {
    if (scale > kMaxScale) return std::nullopt;
    Decimal d = from_i64(mantissa);
    d.scale_ = scale;
    return d;
}

std::optional<Decimal> Decimal::from_parts(u128 mantissa, std::uint32_t scale, bool negative) {
    if (mantissa >= kMantissaLimit || scale > kMaxScale) return std::nullopt;
    return Decimal(mantissa, scale, negative);
}

Fallible<Decimal> Decimal::parse(std::string_view text) {
    using R = Fallible<Decimal>;
    if (text.empty()) return R::failure("Invalid decimal: empty");
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // Fast path: up to 19 digits, which a 64-bit mantissa holds exactly; anything else takes the
    // general loop below.
    if (auto d = parse_short(text)) return *d;
    u128 m = 0;
    std::uint32_t scale = 0;
    bool point = false;
    bool has_digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            const auto digit = static_cast<unsigned>(c - '0');
            const bool scale_full = point && scale >= kMaxScale;
            const u128 next = m * 10 + digit;
            if (scale_full || next >= kMantissaLimit) {
                if (!point) return R::failure("Invalid decimal: overflow from too many digits");
                // No room for this digit behind the point: it decides the rounding, and the
                // digits after it only have to be digits. Anything else still fails, so that
                // "1.000...0001e5" or trailing junk is never read as a rounded plain number.
                for (std::size_t k = i + 1; k < text.size(); ++k) {
                    const char rest = text[k];
                    if ((rest >= '0' && rest <= '9') || rest == '_') continue;
                    if (rest == '.') return R::failure("Invalid decimal: two decimal points");
                    return R::failure("Invalid decimal: unknown character");
                }
                if (digit >= 5) {
                    ++m;
                    if (m >= kMantissaLimit) return R::failure("Invalid decimal: overflow when rounding");
                }
                break;
            }
            m = next;
            has_digits = true;
            if (point) ++scale;
        } else if (c == '.') {
            if (point) return R::failure("Invalid decimal: two decimal points");
            point = true;
        } else if (c == '_' && has_digits) {
            continue;
        } else if (c == '_') {
            return R::failure("Invalid decimal: must start lead with a number");
        } else {
            return R::failure("Invalid decimal: unknown character");
        }
    }
    if (!has_digits) return R::failure("Invalid decimal: no digits found");
    return Decimal(m, scale, negative);
}

Fallible<Decimal> Decimal::parse_scientific(std::string_view text) {
    using R = Fallible<Decimal>;
    static constexpr const char* kFailed = "Failed to parse";
    const auto e = text.find_first_of("eE");
    if (e == std::string_view::npos) return R::failure(kFailed);
    auto base = parse(text.substr(0, e));
    if (!base) return base;
    std::string_view exp = text.substr(e + 1);
    bool negative_exp = false;
    if (!exp.empty() && exp[0] == '-') {
        negative_exp = true;
        exp.remove_prefix(1);
    }
    // The exponent's digits may carry one "+" of their own ("1e+5", and also "1e-+5").
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    if (exp.empty() || exp[0] == '+' || exp[0] == '-') return R::failure(kFailed);
    std::uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), n);
    if (ec != std::errc() || ptr != exp.data() + exp.size()) return R::failure(kFailed);

    Decimal d = *base;
    if (negative_exp) {
        const std::uint64_t scale = static_cast<std::uint64_t>(d.scale_) + n;
        if (scale > kMaxScale) {
            return R::failure(fmt::format("Scale exceeds the maximum precision allowed: {} > {}", scale, kMaxScale));
        }
        d.scale_ = static_cast<std::uint32_t>(scale);
        return d;
    }
    if (n <= d.scale_) {
        d.scale_ -= n;
        return d;
    }
    if (n > kMaxScale) {
        return R::failure(fmt::format("Scale exceeds the maximum precision allowed: {} > {}", n, kMaxScale));
    }
    Wide w = Wide::from(d.mantissa_);
    w.mul_pow10(n - d.scale_);
    if (!w.fits96()) return R::failure("Number exceeds maximum value that can be represented.");
    return Decimal(w.low128(), 0, d.negative_).normalize();
}

Fallible<Decimal> Decimal::parse_any(std::string_view text) {
    auto plain = parse(text);
    if (plain) return plain;
    return parse_scientific(text);
}

Fallible<Decimal> Decimal::from_f64(double value) {
    using R = Fallible<Decimal>;
    // 2^96: the first magnitude whose integer part no longer fits the mantissa.
    if (!std::isfinite(value) || std::fabs(value) >= 79228162514264337593543950336.0) {
        return R::failure("Error while converting to Decimal");
    }
    // Shortest round-trip digits in plain notation: at most 17 significant digits, a point,
    // and up to 324 leading zeros for the smallest subnormals.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return R::failure("Error while converting to Decimal");
    auto d = parse(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    if (!d) return R::failure("Error while converting to Decimal");
    return d;
}

std::optional<Decimal> Decimal::pow10(int exponent) {
    if (exponent < -static_cast<int>(kMaxScale) || exponent > static_cast<int>(kMaxScale)) return std::nullopt;
    if (exponent >= 0) return Decimal(kPow10[static_cast<std::size_t>(exponent)], 0, false);
    return Decimal(1, static_cast<std::uint32_t>(-exponent), false);
}

double Decimal::to_f64() const {
    // from_chars rounds the exact decimal text correctly and, unlike strtod, ignores the locale.
    const std::string s = to_string();
    double v = 0.0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::optional<std::int64_t> Decimal::to_i64() const {
    const u128 whole = mantissa_ / kPow10[scale_];
    const u128 limit = negative_ ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
    if (whole > limit) return std::nullopt;
    if (negative_) return static_cast<std::int64_t>(-static_cast<__int128>(whole));
    return static_cast<std::int64_t>(whole);
}

Decimal Decimal::abs() const { return Decimal(mantissa_, scale_, false); }

Decimal Decimal::operator-() const { return Decimal(mantissa_, scale_, !negative_); }

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
    const std::uint32_t scale = std::max(scale_, other.scale_);
    Wide a = Wide::from(mantissa_);
    a.mul_pow10(scale - scale_);
    Wide b = Wide::from(other.mantissa_);
    b.mul_pow10(scale - other.scale_);
    if (negative_ == other.negative_) {
        a.add(b);
        return DecimalAccess::fit(a, scale, negative_);
    }
    const int c = compare(a, b);
    if (c == 0) return Decimal(0, scale, false);
    if (c > 0) {
        a.sub(b);
        return DecimalAccess::fit(a, scale, negative_);
    }
    b.sub(a);
    return DecimalAccess::fit(b, scale, other.negative_);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const { return checked_add(-other); }

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
    const std::uint32_t scale = scale_ + other.scale_;
    if (mantissa_ == 0 || other.mantissa_ == 0) return Decimal(0, std::min(scale, kMaxScale), false);
    return DecimalAccess::fit(Wide::product(mantissa_, other.mantissa_), scale, negative_ != other.negative_);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
    if (other.mantissa_ == 0) return std::nullopt;
    if (mantissa_ == 0) return Decimal();
    const bool negative = negative_ != other.negative_;
    const u128 divisor = other.mantissa_;
    u128 q = mantissa_ / divisor;
    u128 r = mantissa_ % divisor;
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    if (r == 0 && scale >= 0) return Decimal(q, static_cast<std::uint32_t>(scale), negative);

    // Long division, one digit at a time, until the quotient is exact with a scale of at least 0
    // or no further digit fits; then round half to even on what is left.
    bool inexact = false;
    while (r != 0 || scale < 0) {
        if (r != 0) inexact = true;
        if (scale >= static_cast<int>(kMaxScale)) break;
        const u128 r10 = r * 10;  // r < divisor < 2^96, so this fits 128 bits
        const u128 digit = r10 / divisor;
        if (q > (kMantissaLimit - 1 - digit) / 10) {
            if (scale < 0) return std::nullopt;  // the integer part alone does not fit
            break;
        }
        q = q * 10 + digit;
        r = r10 % divisor;
        ++scale;
    }
    if (r != 0) {
        // Compare the remainder with half the divisor: 2r against divisor (2r < 2^97 fits).
        const u128 twice = r * 2;
        const bool up = twice > divisor || (twice == divisor && (q & 1) != 0);
        if (up) {
            ++q;
            if (q == kMantissaLimit) {
                if (scale == 0) return std::nullopt;
                q = q / 10 + 1;  // the dropped digit of 2^96 is 6
                --scale;
            }
        }
    }
    Decimal result(q, static_cast<std::uint32_t>(scale), negative);
    if (inexact) {
        // Drop the zeros the long division may have produced past the exact digits.
        while (result.scale_ > 0 && result.mantissa_ % 10 == 0 && result.mantissa_ != 0) {
            result.mantissa_ /= 10;
            --result.scale_;
        }
    }
    return result;
}

Decimal Decimal::round_dp(std::uint32_t places, RoundingStrategy strategy) const {
    if (places >= scale_) return *this;
    const u128 unit = kPow10[scale_ - places];
    u128 q = mantissa_ / unit;
    const u128 rem = mantissa_ % unit;
    const u128 half = unit / 2;  // unit is a power of ten >= 10, so it is even
    const int half_cmp = rem < half ? -1 : (rem == half ? 0 : 1);
    if (round_up(strategy, rem != 0, half_cmp, negative_, (q & 1) != 0)) ++q;
    // q stays below 2^96: it is at most ceil(mantissa / 10).
    return Decimal(q, places, negative_);
}

Decimal Decimal::normalize() const {
    if (mantissa_ == 0) return Decimal();
    Decimal d = *this;
    while (d.scale_ > 0 && d.mantissa_ % 10 == 0) {
        d.mantissa_ /= 10;
        --d.scale_;
    }
    return d;
}

std::optional<int> Decimal::log10_ceil() const {
    if (mantissa_ == 0 || negative_) return std::nullopt;
    const int digits = digit_count(mantissa_);
    const bool power_of_ten = mantissa_ == kPow10[static_cast<std::size_t>(digits - 1)];
    return (power_of_ten ? digits - 1 : digits) - static_cast<int>(scale_);
}

std::string Decimal::to_string() const {
    char digits[40];
    int n = 0;
    u128 v = mantissa_;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    // Pad with zeros so that at least one digit stands before the point.
    while (n <= static_cast<int>(scale_)) digits[n++] = '0';

    std::string out;
    out.reserve(static_cast<std::size_t>(n) + 2);
    if (negative_) out.push_back('-');
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(digits[i]);
        if (i == static_cast<int>(scale_) && i != 0) out.push_back('.');
    }
    return out;
}

std::string Decimal::to_normalized_string() const { return normalize().to_string(); }

namespace {

// A magnitude split into its whole part and its fraction lifted to 28 places: two values
// compare as these pairs compare.
std::pair<u128, u128> split28(u128 mantissa, std::uint32_t scale) {
    const u128 p = kPow10[scale];
    return {mantissa / p, (mantissa % p) * kPow10[kMaxScale - scale]};
}

int compare_magnitude(const Decimal& a, const Decimal& b) {
    const auto x = split28(a.mantissa(), a.scale());
    const auto y = split28(b.mantissa(), b.scale());
    if (x != y) return x < y ? -1 : 1;
    return 0;
}

}  // namespace

bool operator==(const Decimal& a, const Decimal& b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() && b.is_zero();
    return a.negative_ == b.negative_ && compare_magnitude(a, b) == 0;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int sa = a.is_zero() ? 0 : (a.negative_ ? -1 : 1);
    const int sb = b.is_zero() ? 0 : (b.negative_ ? -1 : 1);
    if (sa != sb) return sa <=> sb;
    if (sa == 0) return std::strong_ordering::equal;
    const int c = compare_magnitude(a, b);
    return sa > 0 ? (c <=> 0) : (0 <=> c);
}

std::size_t Decimal::hash() const {
    const Decimal n = normalize();
    const auto lo = static_cast<std::uint64_t>(n.mantissa_);
    const auto hi = static_cast<std::uint64_t>(n.mantissa_ >> 64);
    std::size_t h = std::hash<std::uint64_t>{}(lo);
    h ^= std::hash<std::uint64_t>{}(hi + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    h ^= std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(n.scale_) << 1 | (n.negative_ ? 1 : 0)) +
                                     0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    return h;
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) { return os << d.to_string(); }

namespace {
Decimal or_throw(std::optional<Decimal> d, const char* what) {
    if (!d) throw std::overflow_error(what);
    return *d;
}
}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) { return or_throw(a.checked_add(b), "decimal addition overflow"); }
Decimal operator-(const Decimal& a, const Decimal& b) {
    return or_throw(a.checked_sub(b), "decimal subtraction overflow");
}
Decimal operator*(const Decimal& a, const Decimal& b) {
    return or_throw(a.checked_mul(b), "decimal multiplication overflow");
}
Decimal operator/(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) throw std::domain_error("decimal division by zero");
    return or_throw(a.checked_div(b), "decimal division overflow");
}

}  // namespace quandrel
