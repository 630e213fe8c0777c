// The decimal type's own JSON reading and writing (the standard reading of exchange decimals).
//
// Reading: a JSON string in plain notation, else in scientific notation; a JSON integer within
// the 64-bit ranges exactly; any other number through its shortest round-trip text in plain
// notation. Failures: "invalid value: string \"abc\", expected a Decimal type representing a
// fixed-point number", and "invalid type: null, expected ..." for values that are no string or
// number. Writing: the normalised plain text as a JSON string.
#pragma once

#include <string_view>

#include "exchange/decimal/decimal.hpp"
#include "exchange/decimal/decimal_reading.hpp"
#include "exchange/json/source.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel {

template <json::Source Src>
bool json_read(Src& s, Decimal& out) {
    using decimal_reading::kExpectedDecimal;
    json::Value::Kind k;
    if (!s.peek(k)) return false;
    if (k == json::Value::Kind::String) {
        std::string_view text;
        if (!s.read_string(text, kExpectedDecimal)) return false;
        auto d = decimal_reading::standard_from_string(text);
        if (!d) return s.fail(json::invalid_value(json::Unexpected::str(text), kExpectedDecimal));
        out = *d;
        return true;
    }
    if (k == json::Value::Kind::Number) {
        json::Number n;
        if (!s.read_number(n, kExpectedDecimal)) return false;
        switch (n.kind) {
            case json::Number::Kind::U64: out = Decimal::from_u64(n.u); return true;
            case json::Number::Kind::I64: out = Decimal::from_i64(n.i); return true;
            case json::Number::Kind::F64: break;
        }
        auto d = decimal_reading::standard_from_f64(n.f);
        if (!d) return s.fail(json::invalid_value(json::Unexpected::floating(n.f), kExpectedDecimal));
        out = *d;
        return true;
    }
    return s.invalid_type(kExpectedDecimal);
}

// The normalised decimal text as a JSON string ("1.5", "250", "0").
inline void json_write(json::Writer& w, const Decimal& d) { w.string(d.to_normalized_string()); }

}  // namespace quandrel
