// The pull parser over JSON text.
//
// Reading rules: exactly one value with optional whitespace (space, tab, line feed, carriage
// return) around it; integers within the signed or unsigned 64-bit range exactly, every other
// number as a double; strings with the JSON escapes and UTF-8 validation; arrays and objects
// nested at most 128 levels deep where values are read (skipped values are walked without
// recursion). Errors carry the reader's message and, for text, " at line L column C": the column
// counts the bytes consumed on that line, so a peeked character is reported at its 1-based column.
//
// Most callers use the record framework (exchange/json/record.hpp) instead of this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/json/error.hpp"
#include "exchange/json/number.hpp"

namespace quandrel::json {

class Value;

inline constexpr int kRecursionLimit = 128;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // Skips whitespace; returns the next byte or -1 at the end of the text.
    int peek_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++pos_;
            else return static_cast<unsigned char>(c);
        }
        return -1;
    }
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    void eat() { ++pos_; }

    // --- errors -------------------------------------------------------------------------------
    Error& error() { return error_; }
    const Error& error() const { return error_; }
    // The position after the last consumed byte, and that of the next byte.
    void position_here(std::size_t& line, std::size_t& column) const;
    // Records an error placed after the last consumed byte / at the next byte; returns false.
    bool fail_here(std::string message);
    bool fail_peek(std::string message);
    // Records an error; one without a position is placed after the last consumed byte.
    bool fail(Error e);
    // Places the recorded error after the last consumed byte when it has no position yet.
    void fix_position();

    // --- grammar pieces (serde-style; the caller has peeked the first byte) -----------------------
    // The rest of an identifier after its first byte has been eaten ("ull", "rue", "alse").
    bool parse_ident(std::string_view rest);
    // A number at '-' or a digit.
    bool parse_number(Number& out);
    // A string whose opening quote has been eaten. The view points into the text or into the
    // reader's scratch buffer and stays valid until the next string is parsed.
    bool parse_string(std::string_view& out);
    // Skips one value, checking its syntax but not its nesting depth nor number ranges.
    bool skip_value();
    // Reads one value into a generic value (nesting limited).
    bool parse_value(Value& out);
    // Describes the value at the cursor for an invalid-type error, consuming it, and records
    // "invalid type: ..., expected <expected>" placed after it. Always returns false.
    bool invalid_type_here(std::string_view expected);

    // Opening and closing of arrays and objects.
    bool enter();  // at '[' or '{': checks the nesting limit and eats the bracket
    void leave() { ++remaining_depth_; }
    // The next element of an array: has=false at ']' (not eaten).
    bool next_element(bool& first, bool& has);
    // The next key of an object: has=false at '}' (not eaten).
    bool next_key(bool& first, bool& has, std::string_view& key);
    bool colon();
    bool end_seq();
    bool end_map();
    // After a failed array or object: consume whitespace and the closing bracket as the normal
    // ending would, then place the error.
    void fail_close(char closing);
    // After the top-level value: only whitespace may follow.
    bool end_document();

private:
    bool scan_number(bool convert, Number* out);
    bool ignore_string();
    bool decode_hex4(unsigned& out);
    bool parse_unicode_escape(std::string& out);
    bool parse_value_at(Value& out, int c);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = kRecursionLimit;
    std::string scratch_;
    std::string stack_;
    Error error_;
};

}  // namespace quandrel::json
