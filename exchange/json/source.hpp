// The two roads a record is read from: the JSON text itself (one pass, TextSource) and a value
// that was parsed before (ValueSource). Both offer the same operations, so one reader, written
// once as a template over the source, serves both (see record.hpp).
//
// Errors: every operation returns false on failure and leaves one Error in the source. On the text
// road errors carry the position where reading stopped; on the value road they carry none.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "exchange/json/error.hpp"
#include "exchange/json/reader.hpp"
#include "exchange/json/value.hpp"

namespace quandrel::json {

// Cursor state of one array or object being read.
struct Seq {
    bool first = true;
    std::size_t count = 0;
};

class TextSource {
public:
    static constexpr bool is_text = true;

    explicit TextSource(std::string_view text) : r_(text) {}

    Reader& reader() { return r_; }
    Error& error() { return r_.error(); }

    // The kind of the next value (from its first byte); fails with "expected value" or "EOF while
    // parsing a value" when no value starts here.
    bool peek(Value::Kind& kind) {
        int c = r_.peek_ws();
        switch (c) {
            case 'n': kind = Value::Kind::Null; return true;
            case 't': case 'f': kind = Value::Kind::Bool; return true;
            case '"': kind = Value::Kind::String; return true;
            case '[': kind = Value::Kind::Array; return true;
            case '{': kind = Value::Kind::Object; return true;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    kind = Value::Kind::Number;
                    return true;
                }
                kind = Value::Kind::Null;  // not read by callers; keeps the optimiser's warnings quiet
                return r_.fail_no_value(c);
        }
    }
    // True when the next value is null (not consumed).
    bool next_is_null() { return r_.peek_ws() == 'n'; }

    // Reads null; anything else is an invalid type with `expected`.
    bool read_null(std::string_view expected) {
        if (r_.peek_ws() == 'n') {
            r_.eat();
            return r_.parse_ident("ull");
        }
        return r_.invalid_type_here(expected);
    }
    bool read_bool(bool& out, std::string_view expected = "a boolean") {
        int c = r_.peek_ws();
        if (c == 't') { r_.eat(); out = true; return r_.parse_ident("rue"); }
        if (c == 'f') { r_.eat(); out = false; return r_.parse_ident("alse"); }
        return r_.invalid_type_here(expected);
    }
    bool read_number(Number& out, std::string_view expected) {
        int c = r_.peek_ws();
        if (c == '-' || (c >= '0' && c <= '9')) return r_.parse_number(out);
        return r_.invalid_type_here(expected);
    }
    // The view stays valid until the next string is read from this source.
    bool read_string(std::string_view& out, std::string_view expected = "a string") {
        if (r_.peek_ws() == '"') {
            r_.eat();
            return r_.parse_string(out);
        }
        return r_.invalid_type_here(expected);
    }
    bool skip() { return r_.skip_value(); }
    // Parses the next value whole (the buffered copy).
    bool buffer(Value& out) { return r_.parse_value(out); }

    // "invalid type: <what is here>, expected <expected>", consuming the value to describe it.
    bool invalid_type(std::string_view expected) { return r_.invalid_type_here(expected); }
    // An error placed where reading stands now.
    bool fail(Error e) { return r_.fail(std::move(e)); }
    // An error placed later, by the array or object that is being left (leave_array/leave_object).
    bool defer(Error e) {
        r_.error() = std::move(e);
        return false;
    }

    bool enter_array() { return r_.enter(); }
    bool next_element(Seq& seq, bool& has) {
        if (!r_.next_element(seq.first, has)) return false;
        if (has) ++seq.count;
        return true;
    }
    bool leave_array(bool ok) {
        r_.leave();
        if (!ok) {
            r_.fail_close(']');
            return false;
        }
        return r_.end_seq();
    }
    bool enter_object() { return r_.enter(); }
    bool next_key(Seq& seq, bool& has, std::string_view& key) { return r_.next_key(seq.first, has, key); }
    // next_key when `expected` (a key without quotes, backslashes or control characters) is the
    // likely next key; `matched` tells that it was.
    [[gnu::always_inline]] bool next_key_expecting(Seq& seq, bool& has, std::string_view& key,
                                                   const ExpectedKey& expected, bool& matched) {
        return r_.next_key_expecting(seq.first, has, key, expected, matched);
    }
    // Before each member's value.
    bool value_start() { return r_.colon(); }
    bool leave_object(bool ok) {
        r_.leave();
        if (!ok) {
            r_.fail_close('}');
            return false;
        }
        return r_.end_map();
    }

    // After the top-level value: only whitespace may follow ("trailing characters").
    bool finish() { return r_.end_document(); }

private:
    Reader r_;
};

// How a parsed value is read.
struct ValueOptions {
    // false: the buffered copy of a payload. Objects are read member by member as the text had
    // them, so a repeated key is reported; an empty object stands for null where a unit is read.
    // true: a parsed generic value. Each key counts once with its last value (no duplicate
    // errors) and an over-long array is worded "fewer elements in array".
    bool last_key_wins = false;
    bool empty_object_is_unit = true;

    static ValueOptions buffered() { return {}; }
    static ValueOptions parsed() { return {true, false}; }
};

class ValueSource {
public:
    static constexpr bool is_text = false;

    explicit ValueSource(const Value& v, ValueOptions options = {}) : cur_(&v), opt_(options), err_(&own_) {}
    // A source over another value sharing the error slot of `parent`.
    ValueSource(const Value& v, ValueSource& parent) : cur_(&v), opt_(parent.opt_), err_(parent.err_) {}

    Error& error() { return *err_; }
    const ValueOptions& options() const { return opt_; }
    // The value that the next read takes.
    const Value& current() const { return *cur_; }

    bool peek(Value::Kind& kind) {
        kind = cur_->kind();
        return true;
    }
    bool next_is_null() const { return cur_->is_null(); }
    bool read_null(std::string_view expected) {
        if (cur_->is_null()) return true;
        return invalid_type(expected);
    }
    bool read_bool(bool& out, std::string_view expected = "a boolean") {
        if (!cur_->is_bool()) return invalid_type(expected);
        out = cur_->as_bool();
        return true;
    }
    bool read_number(Number& out, std::string_view expected) {
        if (!cur_->is_number()) return invalid_type(expected);
        out = cur_->as_number();
        return true;
    }
    bool read_string(std::string_view& out, std::string_view expected = "a string") {
        if (!cur_->is_string()) return invalid_type(expected);
        out = cur_->as_string();
        return true;
    }
    bool skip() { return true; }
    bool buffer(Value& out) {
        out = *cur_;
        if (opt_.last_key_wins) out.collapse_repeated_keys();
        return true;
    }

    bool invalid_type(std::string_view expected) { return fail(json::invalid_type(cur_->unexpected(), expected)); }
    bool fail(Error e) {
        *err_ = std::move(e);
        return false;
    }
    bool defer(Error e) { return fail(std::move(e)); }

    bool enter_array() {
        stack_.push_back(cur_);
        return true;
    }
    bool next_element(Seq& seq, bool& has) {
        const Array& a = stack_.back()->as_array();
        has = seq.count < a.size();
        if (has) cur_ = &a[seq.count++];
        return true;
    }
    // `seq` tells how many elements were taken; the rest make an over-long array.
    bool leave_array(bool ok, const Seq& seq) {
        const Array& a = stack_.back()->as_array();
        stack_.pop_back();
        if (!ok) return false;
        if (seq.count < a.size()) {
            return fail(json::invalid_length(a.size(), opt_.last_key_wins ? std::string("fewer elements in array")
                                                                          : elements_in_sequence(seq.count)));
        }
        return true;
    }
    bool enter_object() {
        stack_.push_back(cur_);
        return true;
    }
    bool next_key(Seq& seq, bool& has, std::string_view& key) {
        const Object& o = stack_.back()->as_object();
        while (seq.count < o.size()) {
            const Member& m = o[seq.count++];
            if (opt_.last_key_wins && overridden(o, seq.count - 1)) continue;
            key = m.key;
            cur_ = &m.value;
            has = true;
            return true;
        }
        has = false;
        return true;
    }
    bool next_key_expecting(Seq& seq, bool& has, std::string_view& key, const ExpectedKey&, bool&) {
        return next_key(seq, has, key);
    }
    bool value_start() { return true; }
    bool leave_object(bool ok) {
        stack_.pop_back();
        return ok;
    }
    bool finish() { return true; }

private:
    static bool overridden(const Object& o, std::size_t i) {
        for (std::size_t j = i + 1; j < o.size(); ++j)
            if (o[j].key == o[i].key) return true;
        return false;
    }

    const Value* cur_;
    ValueOptions opt_;
    Error own_;
    Error* err_;
    std::vector<const Value*> stack_;
};

// Uniform leave_array for both sources.
inline bool leave_array(TextSource& s, bool ok, const Seq&) { return s.leave_array(ok); }
inline bool leave_array(ValueSource& s, bool ok, const Seq& seq) { return s.leave_array(ok, seq); }

template <class S>
concept Source = std::is_same_v<S, TextSource> || std::is_same_v<S, ValueSource>;

}  // namespace quandrel::json
