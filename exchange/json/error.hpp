// Errors of JSON reading: one message, and the line and column where the text reader stopped.
#pragma once

#include "exchange/fallible.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quandrel::json {

struct Error {
    std::string message;
    // 1-based line and the number of bytes consumed on that line; 0 when the error has no place in
    // a text (errors raised while reading a parsed value, and errors not yet placed).
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // "message at line L column C", or the message alone when there is no position.
    std::string to_string() const;
    bool operator==(const Error&) const = default;
};

// What was found where something else was expected, as the error texts name it.
struct Unexpected {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map, Other };
    Kind kind = Kind::Other;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view text;  // Str: the string; Other: the description

    static Unexpected null() { return make(Kind::Null); }
    static Unexpected boolean(bool v) { Unexpected u = make(Kind::Bool); u.b = v; return u; }
    static Unexpected unsigned_int(std::uint64_t v) { Unexpected u = make(Kind::Unsigned); u.u = v; return u; }
    static Unexpected signed_int(std::int64_t v) { Unexpected u = make(Kind::Signed); u.i = v; return u; }
    static Unexpected floating(double v) { Unexpected u = make(Kind::Float); u.f = v; return u; }
    static Unexpected str(std::string_view v) { Unexpected u = make(Kind::Str); u.text = v; return u; }
    static Unexpected seq() { return make(Kind::Seq); }
    static Unexpected map() { return make(Kind::Map); }
    static Unexpected other(std::string_view what) { Unexpected u = make(Kind::Other); u.text = what; return u; }

    static Unexpected make(Kind k) { Unexpected u; u.kind = k; return u; }

    // "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
    std::string to_string() const;
};

// Appends s between double quotes with the escapes of a debug form: the double quote, the
// backslash and control characters are escaped (\n, \r, \t, \0, others as \u{1b}); everything
// else is copied as it is.
void append_debug_quoted(std::string& out, std::string_view s);

// The framing of the reading errors. Keys and names are written as given, without escaping.
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// names: the wire names in order; "expected `a`", "`a` or `b`", "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
Error custom(std::string message);

// The expected text of an over-long array read from a buffered value: "N elements in sequence".
std::string elements_in_sequence(std::size_t count);
// "struct Trade" + " with 9 elements" (singular for one).
std::string with_elements(std::string_view expecting, std::size_t count);

// A value or an error.
template <class T>
using Result = Fallible<T, Error>;

}  // namespace quandrel::json
