// Decoding of a command's argument object: one value per key, each of a fixed type. A missing key
// or a value of the wrong kind rejects the call with the shell's own error text, which names the
// command and the key (and, for a wrong type, what was found and what was expected). Keys that a
// command does not take are ignored.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::shell {

class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    Args(std::string_view command, const boost::json::object& object) : command_(command), object_(object) {}

    std::string text(std::string_view key) const;
    double f64(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    boost::json::value any(std::string_view key) const;

private:
    const boost::json::value& require(std::string_view key) const;
    [[noreturn]] void wrong(std::string_view key, const boost::json::value& found, std::string_view expected,
                            bool invalid_value = false) const;

    std::string command_;
    const boost::json::object& object_;
};

// How a found value is named in an argument error: "string \"abc\"", "floating point `50.0`", ...
std::string describe_json(const boost::json::value& value);

}  // namespace platform::shell
