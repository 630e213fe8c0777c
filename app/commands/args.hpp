// Decoding of a command's argument object: one value per key, each of a fixed type. A missing key
// or a value of the wrong kind rejects the call with the shell's own error text, which names the
// command and the key (and, for a wrong type, what was found and what was expected). Keys that a
// command does not take are ignored.
#pragma once

#include "exchange/json/value.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora_app::commands {

class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    // `object` is the argument object (any other value has no keys).
    Args(std::string_view command, quandrel::json::Value object) : command_(command), object_(std::move(object)) {}
    // Reads the argument object from the call's JSON text; ArgError when it is not a JSON object.
    static Args parse(std::string_view command, std::string_view args_json);

    std::string text(std::string_view key) const;
    double f64(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    quandrel::json::Value any(std::string_view key) const;

private:
    const quandrel::json::Value& require(std::string_view key) const;
    [[noreturn]] void wrong(std::string_view key, const quandrel::json::Value& found, std::string_view expected,
                            bool invalid_value = false) const;

    std::string command_;
    quandrel::json::Value object_;
};

}  // namespace velmora_app::commands
