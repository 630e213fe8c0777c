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
#include <variant>
#include <vector>

#include "exchange/json/error.hpp"
#include "exchange/json/number.hpp"

namespace quandrel::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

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

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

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
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(Number n) : v_(n) {}
inline Value::Value(std::uint64_t n) : v_(Number::from_u64(n)) {}
inline Value::Value(std::int64_t n) : v_(Number::from_i64(n)) {}
inline Value::Value(int n) : v_(Number::from_i64(n)) {}
inline Value::Value(double d) : v_(Number::from_f64(d)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

}  // namespace quandrel::json
