/*
 * Turns a call's JSON text into typed values for the command bodies. parse accepts nothing but a
 * JSON object and keeps it together with the command name for later error texts. The typed getters
 * then go through require for presence, check the kind and convert, so they either return a usable
 * value or leave with an ArgError.
 */
#include "app/commands/args.hpp"

#include <fmt/format.h>

#include <limits>

namespace velmora_app::commands {

using quandrel::json::Number;
using quandrel::json::Value;

Args Args::parse(std::string_view command, std::string_view args_json) {
    auto parsed = Value::parse(args_json);
    if (!parsed.ok()) {
        throw ArgError(fmt::format("invalid args for command `{}`: {}", command, parsed.error().to_string()));
    }
    if (!parsed->is_object()) {
        throw ArgError(fmt::format("invalid args for command `{}`: invalid type: {}, expected a map", command,
                                   parsed->unexpected().to_string()));
    }
    return Args(command, std::move(parsed).value());
}

const Value& Args::require(std::string_view key) const {
    const Value* v = object_.find(key);
    if (v == nullptr) {
        throw ArgError(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                   command_, command_, key));
    }
    return *v;
}

// Does not return, which is why the getters can call it as a bare statement and go on as if the
// check had passed. invalid_value separates a right kind out of range ("invalid value") from a
// wrong kind ("invalid type").
void Args::wrong(std::string_view key, const Value& found, std::string_view expected, bool invalid_value) const {
    throw ArgError(fmt::format("invalid args `{}` for command `{}`: invalid {}: {}, expected {}", key, command_,
                               invalid_value ? "value" : "type", found.unexpected().to_string(), expected));
}

std::string Args::text(std::string_view key) const {
    const Value& v = require(key);
    if (!v.is_string()) wrong(key, v, "a string");
    return v.as_string();
}

double Args::f64(std::string_view key) const {
    const Value& v = require(key);
    if (!v.is_number()) wrong(key, v, "f64");
    return v.as_number().as_double();
}

std::int64_t Args::i64(std::string_view key) const {
    const Value& v = require(key);
    if (!v.is_number()) wrong(key, v, "i64");
    const Number& n = v.as_number();
    switch (n.kind) {
        case Number::Kind::I64: return n.i;
        case Number::Kind::U64:
            // The unsigned value is checked before the cast: 9223372036854775807 passes, while
            // 9223372036854775808 is refused instead of turning negative.
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrong(key, v, "i64", true);
            return static_cast<std::int64_t>(n.u);
        default: wrong(key, v, "i64");
    }
}

std::uint32_t Args::u32(std::string_view key) const {
    const Value& v = require(key);
    if (!v.is_number()) wrong(key, v, "u32");
    const Number& n = v.as_number();
    switch (n.kind) {
        case Number::Kind::U64:
            if (n.u > std::numeric_limits<std::uint32_t>::max()) wrong(key, v, "u32", true);
            return static_cast<std::uint32_t>(n.u);
        // The I64 kind is refused without looking at n.i, so this getter relies on the parser
        // giving non-negative integers the U64 kind.
        case Number::Kind::I64: wrong(key, v, "u32", true);
        default: wrong(key, v, "u32");
    }
}

bool Args::boolean(std::string_view key) const {
    const Value& v = require(key);
    if (!v.is_bool()) wrong(key, v, "a boolean");
    return v.as_bool();
}

Value Args::any(std::string_view key) const { return require(key); }

}  // namespace velmora_app::commands
