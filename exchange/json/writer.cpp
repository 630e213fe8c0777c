/*
 * Produces JSON text by appending to one output string, with a recursive walk for whole values.
 * Commas depend on two flags shared by all calls, which separate() reads and updates, so it must
 * run exactly once before each key or value.
 */
#include "exchange/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "exchange/json/value.hpp"

namespace quandrel::json {

void append_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative where char is
        // signed and be taken for control characters.
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Unescaped bytes are copied in runs: for a"b the quote at index 1 flushes a, `run`
        // becomes 2, and the append after the loop writes b.
        out.append(s.data() + run, k - run);
        run = k + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void Writer::integer(std::int64_t v) {
    separate();
    // The longest 64-bit value takes 20 characters, sign included. to_chars adds no terminator, so
    // r.ptr marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::number(double v) {
    separate();
    if (!std::isfinite(v)) out_ += "null";
    else append_double(out_, v, FloatLayout::Json);
}

// The overload chosen calls separate(); a second call here would put a comma between a key and its
// value.
void Writer::number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::U64: unsigned_integer(n.u); break;
        case Number::Kind::I64: integer(n.i); break;
        default: number(n.f);
    }
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::Number: number(v.as_number()); break;
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            // Each element places its own comma: in [1,[2]] the inner begin_array writes it, then
            // sets first_ so that 2 gets none.
            for (const auto& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const auto& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

}  // namespace quandrel::json
