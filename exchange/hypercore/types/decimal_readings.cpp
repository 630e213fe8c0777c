/*
 * Converts one parsed JSON value to a decimal by its kind; the field readers in the header use it
 * for single values and for both halves of a pair.
 */
#include "exchange/hypercore/types/decimal_readings.hpp"

namespace quandrel::hypercore::types {

Fallible<Decimal> decimal_from_json_value(const json::Value& value) {
    if (value.is_string()) return decimal_reading::value_from_string(value.as_string());
    if (value.is_number()) {
        const json::Number& n = value.as_number();
        switch (n.kind) {
            case json::Number::Kind::U64: return decimal_reading::value_from_u64(n.u);
            case json::Number::Kind::I64: return decimal_reading::value_from_i64(n.i);
            case json::Number::Kind::F64: return decimal_reading::value_from_f64(n.f);
        }
    }
    // Null, booleans, arrays and objects end up here.
    return Fallible<Decimal>::failure(std::string(decimal_reading::kExpectedStringOrNumber));
}

}  // namespace quandrel::hypercore::types
