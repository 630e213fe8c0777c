// The two decimal readings of the asset context, whose prices and amounts travel only as JSON
// strings: a JSON number is refused, unlike the standard reading.
//
//  - string_decimal: a JSON string in plain, else scientific notation; anything else is an
//    invalid type, an unreadable text (the empty one included) an invalid value, both with the
//    standard reading's expected text.
//  - string_or_null_decimal (an optional decimal): null and the empty string give none; any other
//    string as above, failing with the decimal parser's own message; other values as above.
#pragma once

#include <optional>
#include <string_view>

#include "exchange/decimal/decimal.hpp"
#include "exchange/decimal/decimal_reading.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct StringDecimal {
    template <json::Source Src>
    bool operator()(Src& s, Decimal& out) const {
        json::Value::Kind k;
        if (!s.peek(k)) return false;
        if (k != json::Value::Kind::String) return s.invalid_type(decimal_reading::kExpectedDecimal);
        std::string_view text;
        if (!s.read_string(text)) return false;
        auto d = decimal_reading::standard_from_string(text);
        if (!d) return s.fail(json::invalid_value(json::Unexpected::str(text), decimal_reading::kExpectedDecimal));
        out = *d;
        return true;
    }
};

struct StringOrNullDecimal {
    template <json::Source Src>
    bool operator()(Src& s, std::optional<Decimal>& out) const {
        json::Value::Kind k;
        if (!s.peek(k)) return false;
        if (k == json::Value::Kind::Null) {
            if (!s.read_null(decimal_reading::kExpectedDecimal)) return false;
            out.reset();
            return true;
        }
        if (k != json::Value::Kind::String) return s.invalid_type(decimal_reading::kExpectedDecimal);
        std::string_view text;
        if (!s.read_string(text)) return false;
        if (text.empty()) {
            out.reset();
            return true;
        }
        auto d = decimal_reading::standard_from_string(text);
        if (!d) return s.fail(json::custom(d.error()));
        out = *d;
        return true;
    }
};

inline constexpr StringDecimal string_decimal{};
inline constexpr StringOrNullDecimal string_or_null_decimal{};

}  // namespace quandrel::hypercore::types
