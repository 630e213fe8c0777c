// JSON numbers as the reader keeps them, and the shortest round-trip text of a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quandrel::json {

// An integer within the signed or unsigned 64-bit range is kept exactly (non-negative ones as
// U64, negative ones as I64); every other number is a double.
struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    union {
        std::uint64_t u;
        std::int64_t i;
        double f;
    };

    Number() : u(0) {}
    static Number from_u64(std::uint64_t v) { Number n; n.kind = Kind::U64; n.u = v; return n; }
    static Number from_i64(std::int64_t v) {
        Number n;
        if (v >= 0) { n.kind = Kind::U64; n.u = static_cast<std::uint64_t>(v); }
        else { n.kind = Kind::I64; n.i = v; }
        return n;
    }
    static Number from_f64(double v) { Number n; n.kind = Kind::F64; n.f = v; return n; }

    bool is_integer() const { return kind != Kind::F64; }
    double as_double() const {
        switch (kind) {
            case Kind::U64: return static_cast<double>(u);
            case Kind::I64: return static_cast<double>(i);
            default: return f;
        }
    }
    bool operator==(const Number& o) const;
};

// How a double is laid out as text. Every layout uses the shortest digits that read back to the
// same double.
enum class FloatLayout : std::uint8_t {
    // The JSON writer's layout: plain notation for magnitudes from 0.00001 up to (not including)
    // 10^16, whole numbers ending in ".0" ("1.0", "0.0", "-0.0"); exponent notation otherwise,
    // "1e16", "1.5e-7", "1e-6". Used for everything the system writes and in error texts.
    Json,
    // As Json, with "+" before positive exponents: "1e+16".
    JsonSignedExponent,
    // Never an exponent, no ".0" on whole numbers: "0.0000001", "1", "10000000000000000".
    Plain,
};

// Appends the text of a finite double; NaN and infinities give "NaN", "inf", "-inf".
void append_double(std::string& out, double value, FloatLayout layout = FloatLayout::Json);
std::string format_double(double value, FloatLayout layout = FloatLayout::Json);

// The number's text: integers as decimal digits, doubles in the Json layout.
std::string format_number(const Number& n, FloatLayout layout = FloatLayout::Json);

}  // namespace quandrel::json
