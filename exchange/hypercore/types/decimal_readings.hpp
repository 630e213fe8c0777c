// The decimal readings of exchange records besides the decimal type's own (decimal_json.hpp).
//
//   decimal_from_json_value: one generic JSON value to a decimal. Integers exactly; other numbers
//     through the JSON reader's text of them (exponent notation outside [1e-5, 1e16), which the
//     plain parser rejects); strings in plain notation only.
//   DecimalFromAny: a field reader that takes the whole value as a generic value and converts it
//     with decimal_from_json_value; the conversion's text is the record's error.
//   OptionalDecimalPairFromAny: null gives none; an array of exactly two values gives the pair,
//     each converted as above, first before second.
#pragma once

#include <optional>
#include <utility>

#include "exchange/decimal/decimal.hpp"
#include "exchange/decimal/decimal_reading.hpp"
#include "exchange/fallible.hpp"
#include "exchange/json/error.hpp"
#include "exchange/json/source.hpp"
#include "exchange/json/value.hpp"

namespace quandrel::hypercore::types {

// "invalid decimal number `1e-6`: ...", "invalid decimal string `x`: ...", or
// "expected decimal as string or number".
Fallible<Decimal> decimal_from_json_value(const json::Value& value);

using DecimalPair = std::pair<Decimal, Decimal>;

struct DecimalFromAny {
    template <json::Source Src>
    bool operator()(Src& s, Decimal& out) const {
        json::Value v;
        if (!s.buffer(v)) return false;
        auto d = decimal_from_json_value(v);
        if (!d) return s.fail(json::custom(d.error()));
        out = *d;
        return true;
    }
};

struct OptionalDecimalPairFromAny {
    template <json::Source Src>
    bool operator()(Src& s, std::optional<DecimalPair>& out) const {
        json::Value::Kind k{};
        if (!s.peek(k)) return false;
        if (k == json::Value::Kind::Null) {
            if (!s.read_null("a sequence")) return false;
            out.reset();
            return true;
        }
        if (k != json::Value::Kind::Array) return s.invalid_type(decimal_reading::kExpectedSequence);
        json::Value v;
        if (!s.buffer(v)) return false;
        const json::Array& a = v.as_array();
        if (a.size() != 2) return s.fail(json::custom(std::string(decimal_reading::kExpectedTwoValues)));
        auto first = decimal_from_json_value(a[0]);
        if (!first) return s.fail(json::custom(first.error()));
        auto second = decimal_from_json_value(a[1]);
        if (!second) return s.fail(json::custom(second.error()));
        out = DecimalPair{*first, *second};
        return true;
    }
};

inline constexpr DecimalFromAny deserialize_decimal_from_any{};
inline constexpr OptionalDecimalPairFromAny deserialize_optional_decimal_pair_from_any{};

}  // namespace quandrel::hypercore::types
