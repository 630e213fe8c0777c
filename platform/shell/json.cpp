/*
 * Renders a Boost.JSON value as compact text by walking it recursively into one output string.
 * Strings and object keys go through Boost's serializer for their quotes and escapes, while
 * doubles go through json_number_text, so that they stay distinguishable from integers when read
 * back.
 */
#include "platform/shell/json.hpp"

#include <charconv>
#include <cmath>

namespace platform::shell {

std::string json_number_text(double value) {
    // JSON has no spelling for NaN or infinity. This check must come first, or the suffix step
    // below would turn inf into inf.0.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Gives the shortest text that reads back as the same double, at most 24 characters, so the
    // buffer cannot run out.
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, res.ptr);
    // 3.0 comes out of to_chars as 3 and becomes 3.0; 0.5 and 1e+30 already show a point or an
    // exponent and stay as they are.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

namespace {
void write(std::string& out, const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: out += "null"; break;
        case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
        case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
        case boost::json::kind::double_: out += json_number_text(v.get_double()); break;
        case boost::json::kind::string: out += boost::json::serialize(v.get_string()); break;
        case boost::json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.get_array()) {
                if (!first) out += ',';
                first = false;
                write(out, e);
            }
            out += ']';
            break;
        }
        case boost::json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& kv : v.get_object()) {
                if (!first) out += ',';
                first = false;
                out += boost::json::serialize(boost::json::string_view(kv.key()));
                out += ':';
                write(out, kv.value());
            }
            out += '}';
            break;
        }
    }
}
}  // namespace

std::string to_json_text(const boost::json::value& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace platform::shell
