/*
 * Turns members of a command's argument object into typed C++ values and words the errors for
 * those that do not fit. Each typed getter fetches its value through require(), which throws
 * ArgError for an absent key, then checks the JSON kind and hands a mismatch to wrong(), which
 * throws too. A null counts as present, so the typed getters report it as a wrong type, not as a
 * missing key.
 */
#include "platform/shell/args.hpp"

#include "platform/shell/json.hpp"

#include <fmt/format.h>

#include <limits>

namespace platform::shell {

std::string describe_json(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool() ? "true" : "false");
        case boost::json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
        case boost::json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
        case boost::json::kind::double_: return fmt::format("floating point `{}`", json_number_text(v.get_double()));
        // Serializing puts the string back in quotes with its special characters escaped.
        case boost::json::kind::string: return fmt::format("string {}", boost::json::serialize(v.get_string()));
        case boost::json::kind::array: return "sequence";
        case boost::json::kind::object: return "map";
    }
    return "value";
}

// The reference points into the caller's object, so it holds only while that object lives
// unchanged.
const boost::json::value& Args::require(std::string_view key) const {
    const auto it = object_.find(key);
    if (it == object_.end()) {
        throw ArgError(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                   command_, command_, key));
    }
    return it->value();
}

// With `invalid_value` the kind was acceptable but the number out of range: -1 for a u32 gives
// "invalid value: integer `-1`, expected u32".
void Args::wrong(std::string_view key, const boost::json::value& found, std::string_view expected,
                 bool invalid_value) const {
    throw ArgError(fmt::format("invalid args `{}` for command `{}`: invalid {}: {}, expected {}", key, command_,
                               invalid_value ? "value" : "type", describe_json(found), expected));
}

std::string Args::text(std::string_view key) const {
    const auto& v = require(key);
    if (!v.is_string()) wrong(key, v, "a string");
    return std::string(v.get_string());
}

double Args::f64(std::string_view key) const {
    const auto& v = require(key);
    switch (v.kind()) {
        // Integers are accepted as well; beyond 2^53 the conversion may round.
        case boost::json::kind::int64: return static_cast<double>(v.get_int64());
        case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
        case boost::json::kind::double_: return v.get_double();
        default: wrong(key, v, "f64");
    }
}

std::int64_t Args::i64(std::string_view key) const {
    const auto& v = require(key);
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v.get_uint64());
        }
        wrong(key, v, "i64", true);
    }
    // Doubles end here too, even whole ones such as 5.0.
    wrong(key, v, "i64");
}

std::uint32_t Args::u32(std::string_view key) const {
    const auto& v = require(key);
    if (v.is_int64()) {
        const auto n = v.get_int64();
        if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
            wrong(key, v, "u32", true);
        }
        return static_cast<std::uint32_t>(n);
    }
    // Parsed JSON gets this kind only above the int64 maximum, hence a range error.
    if (v.is_uint64()) wrong(key, v, "u32", true);
    wrong(key, v, "u32");
}

bool Args::boolean(std::string_view key) const {
    const auto& v = require(key);
    if (!v.is_bool()) wrong(key, v, "a boolean");
    return v.get_bool();
}

// Returns a copy and accepts every kind, null included.
boost::json::value Args::any(std::string_view key) const { return require(key); }

}  // namespace platform::shell
