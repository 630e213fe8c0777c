// The generic JSON value: null, boolean, number, string, array, object.
//
// Objects keep their members in the order read, repeated keys included, so one Value serves as the
// buffered copy of a payload (read again later by the same rules as the text) and as the generic
// value handed to callers. Numbers are kept as the reader read them (exact 64-bit integers or a
// double).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <new>
#include <utility>
#include <vector>

#include "exchange/json/block_cache.hpp"
#include "exchange/json/error.hpp"
#include "exchange/json/number.hpp"

namespace quandrel::json {

class Value;
struct Member;
// Their blocks come from the thread's block cache (block_cache.hpp): a parsed document's containers
// are given back and taken again, document after document.
using Array = std::vector<Value, BlockAllocator<Value>>;
using Object = std::vector<Member, BlockAllocator<Member>>;

class Value {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

    // Constructors are defined below, once Member is complete.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(Number n);
    Value(std::uint64_t n);
    Value(std::int64_t n);
    Value(int n);
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const { return kind_; }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
    bool as_bool() const { return expect(Kind::Bool), b_; }
    const Number& as_number() const { return expect(Kind::Number), n_; }
    const std::string& as_string() const { return expect(Kind::String), s_; }
    const Array& as_array() const { return expect(Kind::Array), a_; }
    Array& as_array() { return expect(Kind::Array), a_; }
    const Object& as_object() const { return expect(Kind::Object), o_; }
    Object& as_object() { return expect(Kind::Object), o_; }

    // The value of the last member with this key (the one a key-to-value map would keep), or null
    // when there is none or this is not an object.
    const Value* find(std::string_view key) const;

    // Repeated keys collapsed as a map keeps them: each key stays at the place of its first
    // occurrence with the value of its last; applied to nested values too.
    void collapse_repeated_keys();

    // What this value is, as the error texts name it ("null", "integer `5`", "map", ...).
    // The Unexpected refers to this value's storage.
    Unexpected unexpected() const;

    // The compact JSON text of this value.
    std::string to_json() const;

    // Reads exactly one JSON value with optional whitespace around it.
    static Result<Value> parse(std::string_view text);

    friend bool operator==(const Value& a, const Value& b);

private:
    friend class Reader;  // builds values in place while parsing

    void expect(Kind k) const {
        if (kind_ != k) wrong_kind();
    }
    [[noreturn]] static void wrong_kind();

    // The kind's member is begun in place of null (which owns nothing); on an exception the value
    // stays null. The reader fills every new value this way.
    void begin_bool(bool b) noexcept {
        b_ = b;
        kind_ = Kind::Bool;
    }
    void begin_number(const Number& n) noexcept {
        ::new (static_cast<void*>(&n_)) Number(n);
        kind_ = Kind::Number;
    }
    void begin_string(std::string_view s) {
        ::new (static_cast<void*>(&s_)) std::string(s.data(), s.size());
        kind_ = Kind::String;
    }
    // begin_string for a string of fewer than sixteen bytes that has at least fifteen readable
    // bytes at `p`: fifteen are copied (a fixed-size copy, made without a call) and cut to `n`.
    void begin_short_string(const char* p, std::size_t n) noexcept {
        ::new (static_cast<void*>(&s_)) std::string(p, 15);
        s_.erase(n);
        kind_ = Kind::String;
    }
    Array& begin_array() noexcept {
        ::new (static_cast<void*>(&a_)) Array();
        kind_ = Kind::Array;
        return a_;
    }
    Object& begin_object() noexcept {
        ::new (static_cast<void*>(&o_)) Object();
        kind_ = Kind::Object;
        return o_;
    }
    // Gives back what the value owns and makes it null.
    void reset() noexcept;
    // Ends the member of a value that owns something: a string inline (a short one owns no
    // block), an array or an object out of line, so that destroying a container is a loop over
    // its elements with a call only for the nested containers.
    void release() noexcept {
        if (kind_ == Kind::String) s_.~basic_string();
        else if (kind_ > Kind::String) release_container();
    }
    void release_container() noexcept;
    // Begins this value (null) as a copy or a move of `o`.
    void construct_from(const Value& o);
    void construct_from(Value&& o) noexcept;

    // A tagged union instead of std::variant: destroying and moving a value is a switch the
    // compiler sees through, not an indirect call per value.
    Kind kind_ = Kind::Null;
    union {
        bool b_;
        Number n_;
        std::string s_;
        Array a_;
        Object o_;
    };
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() {}
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) { begin_bool(b); }
inline Value::Value(Number n) { begin_number(n); }
inline Value::Value(std::uint64_t n) { begin_number(Number::from_u64(n)); }
inline Value::Value(std::int64_t n) { begin_number(Number::from_i64(n)); }
inline Value::Value(int n) { begin_number(Number::from_i64(n)); }
inline Value::Value(double d) { begin_number(Number::from_f64(d)); }
inline Value::Value(std::string s) {
    ::new (static_cast<void*>(&s_)) std::string(std::move(s));
    kind_ = Kind::String;
}
inline Value::Value(std::string_view s) { begin_string(s); }
inline Value::Value(const char* s) { begin_string(s); }
inline Value::Value(Array a) {
    ::new (static_cast<void*>(&a_)) Array(std::move(a));
    kind_ = Kind::Array;
}
inline Value::Value(Object o) {
    ::new (static_cast<void*>(&o_)) Object(std::move(o));
    kind_ = Kind::Object;
}
inline Value::Value(const Value& o) { construct_from(o); }
inline Value::Value(Value&& o) noexcept { construct_from(std::move(o)); }
inline Value::~Value() { release(); }

inline void Value::reset() noexcept {
    release();
    kind_ = Kind::Null;
}

inline void Value::construct_from(Value&& o) noexcept {
    switch (o.kind_) {
        case Kind::Null: return;
        case Kind::Bool: b_ = o.b_; break;
        case Kind::Number: ::new (static_cast<void*>(&n_)) Number(o.n_); break;
        case Kind::String: ::new (static_cast<void*>(&s_)) std::string(std::move(o.s_)); break;
        case Kind::Array: ::new (static_cast<void*>(&a_)) Array(std::move(o.a_)); break;
        case Kind::Object: ::new (static_cast<void*>(&o_)) Object(std::move(o.o_)); break;
    }
    kind_ = o.kind_;
}

inline void Value::construct_from(const Value& o) {
    switch (o.kind_) {
        case Kind::Null: return;
        case Kind::Bool: b_ = o.b_; break;
        case Kind::Number: ::new (static_cast<void*>(&n_)) Number(o.n_); break;
        case Kind::String: ::new (static_cast<void*>(&s_)) std::string(o.s_); break;
        case Kind::Array: ::new (static_cast<void*>(&a_)) Array(o.a_); break;
        case Kind::Object: ::new (static_cast<void*>(&o_)) Object(o.o_); break;
    }
    kind_ = o.kind_;
}

inline Value& Value::operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    if (kind_ == o.kind_) {
        switch (kind_) {
            case Kind::Null: return *this;
            case Kind::Bool: b_ = o.b_; return *this;
            case Kind::Number: n_ = o.n_; return *this;
            case Kind::String: s_ = std::move(o.s_); return *this;
            case Kind::Array: a_ = std::move(o.a_); return *this;
            case Kind::Object: o_ = std::move(o.o_); return *this;
        }
    }
    // `o` may live inside this value (a member of it): it is moved out before this is reset.
    Value tmp(std::move(o));
    reset();
    construct_from(std::move(tmp));
    return *this;
}

inline Value& Value::operator=(const Value& o) {
    if (this != &o) *this = Value(o);
    return *this;
}

}  // namespace quandrel::json
