/*
 * Builds the messages of reading errors from fixed phrases and the caller's words. invalid_type
 * and invalid_value join what was found, which Unexpected turns into text, with what was expected.
 * None of the builders sets a place: line and column stay 0 until a text reader fills them in, and
 * to_string then appends them. An error raised on an already parsed value can thus stay without a
 * place.
 */
#include "exchange/json/error.hpp"

#include "exchange/json/number.hpp"

namespace quandrel::json {

std::string Error::to_string() const {
    // Lines count from 1, so 0 means that no place was set. A column of 0 is a real place and is
    // printed: input that ends right after a newline gives it.
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void append_debug_quoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // Unsigned, so that the bytes of UTF-8 sequences compare above 0x7f and are copied, not taken
    // for negative control characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string Unexpected::to_string() const {
    std::string s;
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
        case Kind::Signed: return "integer `" + std::to_string(i) + "`";
        case Kind::Float:
            s = "floating point `";
            // This layout keeps the ".0", so a double 5 reads `5.0` and differs from the integer
            // `5`.
            append_double(s, f, FloatLayout::Json);
            s += '`';
            return s;
        case Kind::Str:
            s = "string ";
            append_debug_quoted(s, text);
            return s;
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::Other: return std::string(text);
    }
    return {};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }
Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

Error invalid_type(const Unexpected& found, std::string_view expected) {
    return Error{"invalid type: " + found.to_string() + ", expected " + std::string(expected)};
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
    return Error{"invalid value: " + found.to_string() + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    std::string m = "unknown variant `";
    m.append(name);
    m.append("`, ");
    // names is not read when count is 0, so it may be null then.
    if (count == 0) {
        m.append("there are no variants");
        return Error{m};
    }
    m.append("expected ");
    auto quoted = [&m](std::string_view n) {
        m.push_back('`');
        m.append(n);
        m.push_back('`');
    };
    if (count == 1) {
        quoted(names[0]);
    } else if (count == 2) {
        quoted(names[0]);
        m.append(" or ");
        quoted(names[1]);
    } else {
        m.append("one of ");
        for (std::size_t k = 0; k < count; ++k) {
            if (k) m.append(", ");
            quoted(names[k]);
        }
    }
    return Error{m};
}

Error custom(std::string message) { return Error{std::move(message)}; }

std::string elements_in_sequence(std::size_t count) {
    // Zero takes the plural: "0 elements in sequence".
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string with_elements(std::string_view expecting, std::size_t count) {
    return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace quandrel::json
