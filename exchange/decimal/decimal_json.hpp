// Reading exchange decimals inside JSON records (the standard reading of decimal_reading.hpp).
//
//   decimal: a string in plain, else scientific notation; an integer exactly; any other number
//            through its shortest round-trip text. Anything else is an invalid type.
//   DecimalStringOnly (optional, string form): absent, null or "" give none; another string is
//            read as above; a number is an invalid type.
//   json_write: the normalised decimal text as a JSON string ("1.5", "250", "0").
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/decimal/decimal_reading.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

#include <optional>
#include <string_view>

namespace quandrel {

template <json::Source Src>
bool json_read(Src& s, Decimal& out) {
    using namespace decimal_reading;
    if constexpr (Src::is_text) {
        // The usual string, a short plain number and its closing quote, is read in place in one
        // pass; any other text is read as a string first and decided below.
        json::Reader& r = s.reader();
        if (r.peek_ws() == '"') {
            const std::string_view all = r.text();
            const char* const first = all.data() + r.offset() + 1;
            const char* const last = all.data() + all.size();
            Decimal d;
            const char* const end = Decimal::parse_short_prefix(first, last, d);
            if (end && end < last && *end == '"') {
                r.consume(static_cast<std::size_t>(end - first) + 2);
                out = d;
                return true;
            }
        }
    }
    json::Value::Kind kind{};
    if (!s.peek(kind)) return false;
    if (kind == json::Value::Kind::String) {
        std::string_view text;
        if (!s.read_string(text, kExpectedDecimal)) return false;
        if (auto quick = Decimal::parse_short(text)) {
            out = *quick;
            return true;
        }
        auto d = standard_from_string(text);
        if (!d) return s.fail(json::invalid_value(json::Unexpected::str(text), kExpectedDecimal));
        out = *d;
        return true;
    }
    if (kind == json::Value::Kind::Number) {
        json::Number n;
        if (!s.read_number(n, kExpectedDecimal)) return false;
        switch (n.kind) {
            case json::Number::Kind::U64: out = Decimal::from_u64(n.u); return true;
            case json::Number::Kind::I64: out = Decimal::from_i64(n.i); return true;
            default: {
                auto d = standard_from_f64(n.f);
                if (!d) return s.fail(json::invalid_value(json::Unexpected::floating(n.f), kExpectedDecimal));
                out = *d;
                return true;
            }
        }
    }
    return s.invalid_type(kExpectedDecimal);
}

// The field reader of an optional decimal that the exchange writes only as a string.
struct DecimalStringOnly {
    template <json::Source Src>
    bool operator()(Src& s, std::optional<Decimal>& out) const {
        using namespace decimal_reading;
        json::Value::Kind kind{};
        if (!s.peek(kind)) return false;
        if (kind == json::Value::Kind::Null) {
            if (!s.read_null("option")) return false;
            out.reset();
            return true;
        }
        if (kind != json::Value::Kind::String) return s.invalid_type(kExpectedDecimal);
        std::string_view text;
        if (!s.read_string(text, kExpectedDecimal)) return false;
        if (text.empty()) {
            out.reset();
            return true;
        }
        auto d = standard_from_string(text);
        if (!d) return s.fail(json::invalid_value(json::Unexpected::str(text), kExpectedDecimal));
        out = *d;
        return true;
    }
};
inline constexpr DecimalStringOnly decimal_string_only{};

inline void json_write(json::Writer& w, const Decimal& d) { w.string(d.to_normalized_string()); }

}  // namespace quandrel
