// The compact JSON writer used for everything the system sends or shows as JSON.
//
//   json::Writer w;
//   w.begin_object();
//   w.key("method"); w.string("subscribe");
//   w.key("subscription"); w.begin_object(); w.key("type"); w.string("allMids"); w.end_object();
//   w.end_object();
//   std::string text = std::move(w).take();   // {"method":"subscribe","subscription":{"type":"allMids"}}
//
// No whitespace is written. Keys come out in the order written. Strings escape the double quote,
// the backslash and control characters below 0x20 (\b \f \n \r \t, others as \u00XX); everything
// else is copied as UTF-8. Doubles take the shortest round-trip text in the Json layout of
// number.hpp ("1.0", "0.1", "1e16", "1.5e-7"); NaN and infinities are written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/json/number.hpp"

namespace quandrel::json {

class Value;

// Appends s as a JSON string (with quotes).
void append_escaped(std::string& out, std::string_view s);

class Writer {
public:
    Writer() = default;
    explicit Writer(std::string buffer) : out_(std::move(buffer)) { out_.clear(); }

    void begin_object() { separate(); out_ += '{'; first_ = true; }
    void end_object() { out_ += '}'; first_ = false; }
    void begin_array() { separate(); out_ += '['; first_ = true; }
    void end_array() { out_ += ']'; first_ = false; }
    // An object key; the next call writes its value.
    void key(std::string_view k) {
        separate();
        append_escaped(out_, k);
        out_ += ':';
        after_key_ = true;
    }

    void null() { separate(); out_ += "null"; }
    void boolean(bool b) { separate(); out_ += b ? "true" : "false"; }
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);
    void number(double v);
    void number(const Number& n);
    void string(std::string_view s) { separate(); append_escaped(out_, s); }
    // A value's text as it is (it must be valid JSON).
    void raw(std::string_view json) { separate(); out_ += json; }
    void value(const Value& v);

    // Optional values: null when empty.
    template <class Opt, class F>
    void optional(const Opt& o, F&& write) {
        if (o) write(*o);
        else null();
    }

    const std::string& text() const& { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void separate() {
        if (after_key_) { after_key_ = false; return; }
        if (!first_) out_ += ',';
        first_ = false;
    }

    std::string out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace quandrel::json
