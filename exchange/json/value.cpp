/*
 * Implements the larger operations of the tagged-union value: lookup, key collapsing, error
 * description, comparison and conversion to and from text. Parsing is handed to Reader and
 * printing to Writer, and the rest branches on the stored kind, which must match the live union
 * member.
 */
#include "exchange/json/value.hpp"

#include <unordered_map>
#include <variant>

#include "exchange/json/reader.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::json {

void Value::wrong_kind() { throw std::bad_variant_access(); }

// The kind must already be Array or Object, as anything but Array is destroyed as an Object. The
// tag is left unchanged, so a value that lives on must have it reset by the caller.
void Value::release_container() noexcept {
    if (kind_ == Kind::Array) a_.~Array();
    else o_.~Object();
}

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const auto& obj = as_object();
    for (auto it = obj.rbegin(); it != obj.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

void Value::collapse_repeated_keys() {
    if (is_array()) {
        for (auto& e : as_array()) e.collapse_repeated_keys();
        return;
    }
    if (!is_object()) return;
    auto& obj = as_object();
    Object out;
    // `index` views keys stored in `out`, and a short string keeps its bytes inside the string
    // object, so a reallocation would leave those views dangling. One slot per member rules that
    // out.
    out.reserve(obj.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (auto& m : obj) {
        auto it = index.find(m.key);
        if (it != index.end()) {
            // With a:1, b:2, a:3 the third member finds slot 0 and replaces 1 by 3, giving a:3,
            // b:2.
            out[it->second].value = std::move(m.value);
        } else {
            out.push_back(std::move(m));
            index.emplace(out.back().key, out.size() - 1);
        }
    }
    // Keys of `index` view strings that moved with their members; rebuild nothing from it now.
    index.clear();
    for (auto& m : out) m.value.collapse_repeated_keys();
    obj = std::move(out);
}

Unexpected Value::unexpected() const {
    switch (kind()) {
        case Kind::Null: return Unexpected::null();
        case Kind::Bool: return Unexpected::boolean(as_bool());
        case Kind::Number: {
            const Number& n = as_number();
            if (n.kind == Number::Kind::U64) return Unexpected::unsigned_int(n.u);
            if (n.kind == Number::Kind::I64) return Unexpected::signed_int(n.i);
            return Unexpected::floating(n.f);
        }
        case Kind::String: return Unexpected::str(as_string());
        case Kind::Array: return Unexpected::seq();
        case Kind::Object: return Unexpected::map();
    }
    return Unexpected::null();
}

std::string Value::to_json() const {
    Writer w;
    w.value(*this);
    return std::move(w).take();
}

Result<Value> Value::parse(std::string_view text) {
    Reader r(text);
    Value v;
    // The end check runs only after a value was read, so the error returned is that of the first
    // step to fail.
    if (!r.parse_value(v) || !r.end_document()) return r.error();
    return v;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Null: return true;
        case Value::Kind::Bool: return a.b_ == b.b_;
        case Value::Kind::Number: return a.n_ == b.n_;
        case Value::Kind::String: return a.s_ == b.s_;
        case Value::Kind::Array: return a.a_ == b.a_;
        // Members are compared in sequence, so {"a":1,"b":2} and {"b":2,"a":1} are unequal.
        case Value::Kind::Object: return a.o_ == b.o_;
    }
    return false;
}

}  // namespace quandrel::json
