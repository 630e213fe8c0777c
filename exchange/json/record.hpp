// Record reading: how every exchange record is read from JSON, by a declarative field table.
//
// A record declares its table once, in its .cpp, and gets readers for both roads (the JSON text
// in one pass, and a buffered or parsed Value):
//
//   // trade.hpp
//   struct Trade { std::string coin; Side side; std::uint64_t time = 0; std::vector<std::string> tags;
//                  std::optional<Liquidation> liquidation; };
//   QUANDREL_JSON_READERS(Trade);                 // declares json_read(TextSource&/ValueSource&, Trade&)
//
//   // trade.cpp
//   namespace {
//   constexpr auto kTrade = json::record<Trade>("struct Trade",
//       json::field("coin", &Trade::coin),                   // required
//       json::field("side", &Trade::side),                   // an enumeration with its own json_read
//       json::field("px", &Trade::px, read_decimal),         // a field with its own reader
//       json::field("time", &Trade::time),
//       json::field("tags", &Trade::tags, json::Default),    // absent -> the member's initial value
//       json::field("liquidation", &Trade::liquidation));    // std::optional: absent or null -> none
//   }
//   QUANDREL_JSON_READERS_FROM(Trade, kTrade)              // defines both readers from the table
//
//   auto trade = json::from_text<Trade>(text);             // Result<Trade>
//   auto again = json::from_value<Trade>(value);           // from a buffered copy
//
//   // side.cpp: an enumeration of plain values, read by wire name
//   constexpr auto kSide = json::enumeration<Side>({{"B", Side::Bid}, {"A", Side::Ask}});
//   QUANDREL_JSON_READERS_FROM(Side, kSide)
//
// Rules the table gives every record: object form with keys in any order; unknown keys skipped
// (their values must still be well-formed); a known key twice fails with "duplicate field `k`";
// at the end of the object the first absent required field in table order fails with
// "missing field `k`"; std::optional members read none when absent or null; Default members keep
// their initial value when absent. Array form: the values in table order; an array that ends
// before a field without a default fails with "invalid length <i>, expected struct Trade with 9
// elements"; an array that ends before Default fields leaves them at their defaults; extra
// elements fail ("trailing characters" on the text, "invalid length N, expected M elements in
// sequence" on a buffered value). Anything else fails with "invalid type: <found>, expected
// struct Trade". A record is all or nothing: on failure the output is untouched.
//
// A field reader is any object with `template <class Src> bool operator()(Src&, Member&) const`;
// it reads one value from the source and on failure calls src.fail(error) (or returns false after
// a failed source operation). Readers of other types are found by argument-dependent lookup of
// `json_read(Src&, T&)`: declare them beside the type (or with QUANDREL_JSON_READERS).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/json/error.hpp"
#include "exchange/json/source.hpp"
#include "exchange/json/value.hpp"

namespace quandrel::json {

// ----- primitives -------------------------------------------------------------------------------

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
}

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// An integer of T's range: other integers fail as invalid values, other numbers and values as
// invalid types ("invalid type: floating point `1.5`, expected u64").
template <Source Src, Integer T>
bool json_read(Src& s, T& out, std::string_view expected = integer_name<T>()) {
    Number n;
    if (!s.read_number(n, expected)) return false;
    switch (n.kind) {
        case Number::Kind::U64:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return s.fail(invalid_value(Unexpected::unsigned_int(n.u), expected));
            out = static_cast<T>(n.u);
            return true;
        case Number::Kind::I64:
            if constexpr (std::is_signed_v<T>) {
                if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    out = static_cast<T>(n.i);
                    return true;
                }
            }
            return s.fail(invalid_value(Unexpected::signed_int(n.i), expected));
        default: return s.fail(invalid_type(Unexpected::floating(n.f), expected));
    }
}

template <Source Src>
bool json_read(Src& s, double& out) {
    Number n;
    if (!s.read_number(n, "f64")) return false;
    out = n.as_double();
    return true;
}

template <Source Src>
bool json_read(Src& s, bool& out) { return s.read_bool(out); }

template <Source Src>
bool json_read(Src& s, std::string& out) {
    std::string_view v;
    if (!s.read_string(v)) return false;
    out.assign(v);
    return true;
}

// A generic value: the value as parsed (nesting limited on the text road).
template <Source Src>
bool json_read(Src& s, Value& out) { return s.buffer(out); }

// None for null (and, on the record level, for an absent key); otherwise the inner reading.
template <Source Src, class T>
bool json_read(Src& s, std::optional<T>& out) {
    if (s.next_is_null()) {
        if (!s.read_null("option")) return false;
        out.reset();
        return true;
    }
    T v{};
    if (!json_read(s, v)) return false;
    out = std::move(v);
    return true;
}

// Reads a JSON array element by element with `element(src, T&)`; all or nothing.
template <Source Src, class T, class F>
bool read_list(Src& s, std::vector<T>& out, F&& element, std::string_view expected = "a sequence") {
    Value::Kind k{};
    if (!s.peek(k)) return false;
    if (k != Value::Kind::Array) return s.invalid_type(expected);
    if (!s.enter_array()) return false;
    // Lists of one element type tend to have the length of the last one read (a feed's batches),
    // so the list starts at that capacity instead of growing (and moving its elements) step by
    // step; a guess far too large is given back.
    static thread_local std::size_t length_hint = 0;
    constexpr std::size_t kMaxHint = 256;
    std::vector<T> tmp;
    tmp.reserve(length_hint);
    Seq seq;
    bool has = false, ok = true;
    while ((ok = s.next_element(seq, has)) && has) {
        tmp.emplace_back();
        if (!(ok = element(s, tmp.back()))) break;
    }
    if (!leave_array(s, ok, seq)) return false;
    // The longest of the recent lengths, forgotten slowly: batches of one to a few records then
    // fit without growing.
    length_hint = std::min(std::max(tmp.size(), length_hint - (length_hint + 7) / 8), kMaxHint);
    if (tmp.capacity() > 2 * tmp.size() + 4) tmp.shrink_to_fit();
    out = std::move(tmp);
    return true;
}

// A list element is a freshly made value that the list discards whole on failure: types that
// offer it (QUANDREL_JSON_FRESH_READERS) are read straight into it, not into a copy first.
template <Source Src, class T>
bool json_read(Src& s, std::vector<T>& out) {
    return read_list(s, out, [](Src& src, T& v) {
        if constexpr (requires { json_read_fresh(src, v); }) return json_read_fresh(src, v);
        else return json_read(src, v);
    });
}

// A fixed-length array: "invalid length <i>, expected <expected>" when short, and an invalid type
// with the same text when it is no array.
template <Source Src, class T, std::size_t N>
bool read_fixed_array(Src& s, std::array<T, N>& out, std::string_view expected) {
    Value::Kind k{};
    if (!s.peek(k)) return false;
    if (k != Value::Kind::Array) return s.invalid_type(expected);
    if (!s.enter_array()) return false;
    std::array<T, N> tmp{};
    Seq seq;
    bool has = false, ok = true;
    for (std::size_t i = 0; ok && i < N; ++i) {
        if (!(ok = s.next_element(seq, has))) break;
        if (!has) {
            ok = s.defer(invalid_length(i, expected));
            break;
        }
        ok = json_read(s, tmp[i]);
    }
    if (!leave_array(s, ok, seq)) return false;
    out = std::move(tmp);
    return true;
}

// "an array of length N".
template <Source Src, class T, std::size_t N>
bool json_read(Src& s, std::array<T, N>& out) {
    static const std::string expected = "an array of length " + std::to_string(N);
    return read_fixed_array(s, out, expected);
}

// A fixed-length array field named by its own expected text ("a tuple of size 2").
struct FixedArray {
    std::string_view expected;
    template <Source Src, class T, std::size_t N>
    bool operator()(Src& s, std::array<T, N>& out) const { return read_fixed_array(s, out, expected); }
};

// A JSON object read as a map from key to value; a repeated key keeps its last value.
template <Source Src, class Map, class F>
bool read_map(Src& s, Map& out, F&& value_reader, std::string_view expected = "a map") {
    Value::Kind k{};
    if (!s.peek(k)) return false;
    if (k != Value::Kind::Object) return s.invalid_type(expected);
    if (!s.enter_object()) return false;
    Map tmp;
    Seq seq;
    bool has = false, ok = true;
    std::string_view key;
    while ((ok = s.next_key(seq, has, key)) && has) {
        std::string owned(key);
        typename Map::mapped_type v{};
        if (!(ok = s.value_start() && value_reader(s, v))) break;
        tmp.insert_or_assign(std::move(owned), std::move(v));
    }
    if (!s.leave_object(ok)) return false;
    out = std::move(tmp);
    return true;
}

template <Source Src, class V, class H, class E, class A>
bool json_read(Src& s, std::unordered_map<std::string, V, H, E, A>& out) {
    return read_map(s, out, [](Src& src, V& v) { return json_read(src, v); });
}

template <Source Src, class V, class C, class A>
bool json_read(Src& s, std::map<std::string, V, C, A>& out) {
    return read_map(s, out, [](Src& src, V& v) { return json_read(src, v); });
}

// ----- field tables -------------------------------------------------------------------------------

enum class Presence : std::uint8_t {
    Required,  // absent key fails; needed in the array form
    Optional,  // absent key or null gives none; needed in the array form (may be null)
    Default,   // absent key, or an array ending before it, keeps the member's initial value
};
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Optional = Presence::Optional;
inline constexpr Presence Default = Presence::Default;

// The reader of a field without one of its own: json_read found by lookup.
struct UseJsonRead {
    template <Source Src, class T>
    bool operator()(Src& s, T& v) const { return json_read(s, v); }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class M, class R>
struct FieldEntry {
    using Class = C;
    std::string_view key;
    M C::*member;
    R reader;
    Presence presence;
};

// std::optional members are Optional, everything else Required, unless a presence is given.
// A field with its own reader is Required unless a presence is given (the reader decides what a
// null means).
template <class C, class M>
constexpr auto field(std::string_view key, M C::*member) {
    return FieldEntry<C, M, UseJsonRead>{key, member, {}, is_optional<M>::value ? Optional : Required};
}
template <class C, class M>
constexpr auto field(std::string_view key, M C::*member, Presence presence) {
    return FieldEntry<C, M, UseJsonRead>{key, member, {}, presence};
}
template <class C, class M, class R>
    requires(!std::is_same_v<R, Presence>)
constexpr auto field(std::string_view key, M C::*member, R reader, Presence presence = Required) {
    return FieldEntry<C, M, R>{key, member, reader, presence};
}

// Key comparison for the field tables: keys are short, so the bytes are compared in place.
constexpr bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// True for a key or name that the text reader may compare in place with the text's bytes: no
// quote, backslash, control character or non-ASCII byte in it (its JSON form is the bytes alone).
constexpr bool plain_text(std::string_view text) {
    for (char c : text)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

template <class C, class... F>
struct RecordTable {
    static_assert(sizeof...(F) <= 64, "a record table holds at most 64 fields");
    std::string_view expecting;  // "struct Trade"
    std::tuple<F...> fields;
    // The keys in table order, and which of them the text reader may match in place (no quote,
    // backslash or control character in them); filled by record().
    std::array<ExpectedKey, sizeof...(F)> keys{};
    std::uint64_t plain_keys = 0;

    static constexpr std::size_t size = sizeof...(F);

    template <Source Src>
    bool read(Src& s, C& out) const {
        C tmp{};
        if (!read_fresh(s, tmp)) return false;
        out = std::move(tmp);
        return true;
    }

    // The object form only (readers whose values have no array form).
    template <Source Src>
    bool read_object_only(Src& s, C& out) const {
        Value::Kind k{};
        if (!s.peek(k)) return false;
        if (k == Value::Kind::Object) return read_object(s, out);
        return s.invalid_type(expecting);
    }

    template <Source Src>
    bool read_object(Src& s, C& out) const {
        if (!s.enter_object()) return false;
        C tmp{};
        if (!read_members(s, tmp, std::index_sequence_for<F...>{})) return false;
        out = std::move(tmp);
        return true;
    }

    // As read(), into a value-initialised `out` that the caller discards on failure (a list's
    // new element): read in place, without a copy made first and moved in.
    template <Source Src>
    bool read_fresh(Src& s, C& out) const {
        Value::Kind k{};
        if (!s.peek(k)) return false;
        if (k == Value::Kind::Object)
            return s.enter_object() && read_members(s, out, std::index_sequence_for<F...>{});
        if (k == Value::Kind::Array)
            return s.enter_array() && read_elements(s, out, std::index_sequence_for<F...>{});
        return s.invalid_type(expecting);
    }

private:
    // The members of an entered object, read into `tmp`; leaves the object.
    template <Source Src, std::size_t... I>
    bool read_members(Src& s, C& tmp, std::index_sequence<I...>) const {
        std::uint64_t seen = 0;
        Seq seq;
        bool has = false, ok = true;
        std::string_view key;
        // Senders write a record's keys in one order of their own, not always the table's: the
        // field that followed the previous one last time on this thread (at first the next in the
        // table) is tried first (on the text road its key is compared with the text in place,
        // without scanning the key as a string), then the whole table. The order learnt only
        // decides which key is tried first, never what a key means.
        static thread_local std::array<std::uint8_t, size + 1> successor = table_order();
        std::size_t prev = 0;  // 0 before the first field, i + 1 after field i
        for (;;) {
            std::size_t idx = size;
            const std::size_t expect = successor[prev];
            if (expect < size && (plain_keys >> expect & 1)) {
                bool matched = false;
                ok = s.next_key_expecting(seq, has, key, keys[expect], matched);
                if (matched) idx = expect;
            } else {
                ok = s.next_key(seq, has, key);
            }
            if (!ok || !has) break;
            if (idx == size) ((expect == I && same_key(std::get<I>(fields).key, key) ? (idx = I, 0) : 0), ...);
            if (idx == size) ((idx == size && same_key(std::get<I>(fields).key, key) ? (idx = I, 0) : 0), ...);
            if (idx == size) {
                if (!(ok = s.value_start() && s.skip())) break;
                continue;
            }
            if (seen & (std::uint64_t{1} << idx)) {
                ok = s.defer(duplicate_field(key));
                break;
            }
            seen |= std::uint64_t{1} << idx;
            if (idx != expect) successor[prev] = static_cast<std::uint8_t>(idx);
            prev = idx + 1;
            if (!(ok = s.value_start())) break;
            ((idx == I ? (ok = read_value(std::get<I>(fields), s, tmp), 0) : 0), ...);
            if (!ok) break;
        }
        if (ok) {
            bool missing = false;
            ((!missing && !(seen & (std::uint64_t{1} << I)) && std::get<I>(fields).presence == Required
                  ? (missing = true, ok = s.defer(missing_field(std::get<I>(fields).key)), 0)
                  : 0),
             ...);
        }
        return s.leave_object(ok);
    }

    // Field i + 1 after field i, the first field at the start.
    static constexpr std::array<std::uint8_t, size + 1> table_order() {
        std::array<std::uint8_t, size + 1> order{};
        for (std::size_t i = 0; i <= size; ++i) order[i] = static_cast<std::uint8_t>(i);
        return order;
    }

    // The elements of an entered array, read into `tmp`; leaves the array.
    template <Source Src, std::size_t... I>
    bool read_elements(Src& s, C& tmp, std::index_sequence<I...>) const {
        Seq seq;
        bool ok = true;
        ((ok = ok && array_element<I>(s, seq, tmp)), ...);
        return leave_array(s, ok, seq);
    }

    template <std::size_t I, Source Src>
    bool array_element(Src& s, Seq& seq, C& tmp) const {
        const auto& f = std::get<I>(fields);
        bool has = false;
        if (!s.next_element(seq, has)) return false;
        if (!has) {
            if (f.presence == Default) return true;
            return s.defer(invalid_length(I, with_elements(expecting, size)));
        }
        return read_value(f, s, tmp);
    }

    template <class Field, Source Src>
    static bool read_value(const Field& f, Src& s, C& tmp) {
        return f.reader(s, tmp.*(f.member));
    }
};

template <class C, class... F>
constexpr auto record(std::string_view expecting, F... fields) {
    RecordTable<C, F...> table{expecting, std::tuple<F...>(fields...)};
    std::size_t i = 0;
    ((table.keys[i++] = ExpectedKey::of(fields.key)), ...);
    for (std::size_t k = 0; k < table.keys.size(); ++k)
        if (plain_text(table.keys[k].text)) table.plain_keys |= std::uint64_t{1} << k;
    return table;
}

// ----- enumerations -----------------------------------------------------------------------------

template <class E>
struct EnumItem {
    std::string_view name;
    E value;
};

// An enumeration of plain values, each given by its wire name: a JSON string, or an object with
// one member whose key is the name and whose value is null (on a buffered copy an empty object
// serves for that null). Numbers never name a value.
namespace detail {
// A variant name on the text road: a string, or the object form {"name": null}. `by_name` reads
// the name after its opening quote and records which variant it is.
template <class ByName>
bool read_text_variant_name(TextSource& s, ByName&& by_name) {
    Reader& r = s.reader();
    int c = r.peek_ws();
    if (c == '"') {
        r.eat();
        return by_name();
    }
    if (c == '{') {
        if (!r.enter()) return false;
        bool ok;
        if (r.peek_ws() == '"') {
            r.eat();
            ok = by_name();
        } else {
            ok = r.invalid_type_here("variant identifier");
        }
        ok = ok && r.colon() && s.read_null("unit");
        r.leave();
        if (!ok) return false;
        c = r.peek_ws();
        if (c == '}') {
            r.eat();
            return true;
        }
        return r.fail_here(c == -1 ? "EOF while parsing an object" : "expected value");
    }
    return r.fail_peek(c == -1 ? "EOF while parsing a value" : "expected value");
}
}  // namespace detail

template <class E, std::size_t N>
struct EnumTable {
    std::array<std::string_view, N> names;
    std::array<E, N> values;
    // The position that an unknown name reads as; N: unknown names fail.
    std::size_t fallback = N;
    // Which names the text reader may compare in place (see plain_text); filled by enumeration().
    std::uint64_t plain_names = 0;

    // The position of `name`, or N.
    constexpr std::size_t find(std::string_view name) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) return i;
        return N;
    }

    template <Source Src>
    bool read(Src& s, E& out) const {
        std::size_t idx;
        if (!read_index(s, idx)) return false;
        out = values[idx];
        return true;
    }

    // The position of the name read (the variant identifier of tagged enumerations too).
    bool read_index(TextSource& s, std::size_t& idx) const {
        // The usual form, a string holding one of a few plain names exactly, is compared with the
        // names in place, in table order as find() does; any other text is read as a string.
        if constexpr (N <= 8) {
            Reader& r = s.reader();
            if (r.peek_ws() == '"') {
                for (std::size_t i = 0; i < N; ++i) {
                    if ((plain_names >> i & 1) && r.take_plain_string(names[i])) {
                        idx = i;
                        return true;
                    }
                }
            }
        }
        return detail::read_text_variant_name(s, [&] { return read_name(s, idx); });
    }

    bool read_index(ValueSource& s, std::size_t& idx) const {
        const Value& v = s.current();
        if (v.is_string()) return match(s, v.as_string(), idx);
        if (v.is_object()) {
            const Object& o = v.as_object();
            if (o.size() != 1) return s.fail(invalid_value(Unexpected::map(), "map with a single key"));
            if (!match(s, o[0].key, idx)) return false;
            const Value& unit = o[0].value;
            if (unit.is_null()) return true;
            if (s.options().empty_object_is_unit && unit.is_object() && unit.as_object().empty()) return true;
            return s.fail(invalid_type(unit.unexpected(), "unit"));
        }
        return s.fail(invalid_type(v.unexpected(), "string or map"));
    }

private:
    bool read_name(TextSource& s, std::size_t& idx) const {
        std::string_view name;
        if (!s.reader().parse_string(name)) return false;
        return match(s, name, idx);
    }
    template <Source Src>
    bool match(Src& s, std::string_view name, std::size_t& idx) const {
        idx = find(name);
        if (idx == N) idx = fallback;
        if (idx == N) return s.fail(unknown_variant(name, names.data(), N));
        return true;
    }
};

template <class E, std::size_t N>
constexpr auto enumeration(const EnumItem<E> (&items)[N]) {
    EnumTable<E, N> layout{};
    for (std::size_t i = 0; i < N; ++i) {
        layout.names[i] = items[i].name;
        layout.values[i] = items[i].value;
        if (i < 64 && plain_text(items[i].name)) layout.plain_names |= std::uint64_t{1} << i;
    }
    return layout;
}

// An enumeration in which every name outside the list reads as `fallback` (which must be one of
// the listed values) instead of failing.
template <class E, std::size_t N>
constexpr auto enumeration_with_fallback(const EnumItem<E> (&items)[N], E fallback) {
    auto layout = enumeration(items);
    for (std::size_t i = 0; i < N; ++i)
        if (layout.values[i] == fallback) layout.fallback = i;
    return layout;
}

// ----- tagged variants --------------------------------------------------------------------------

// The names of the variants of a tagged enumeration and its texts.
struct TaggedLayout {
    std::string_view expecting;  // "internally tagged enum Outgoing" / "adjacently tagged enum Incoming"
    std::string_view tag;        // "method", "channel"
    std::string_view content;    // adjacently tagged only: "data"
    const std::string_view* names;
    std::size_t count;

    std::size_t find(std::string_view name) const {
        for (std::size_t i = 0; i < count; ++i)
            if (same_key(names[i], name)) return i;
        return count;
    }
};

// Reads the tag of an internally tagged value (an object whose member `tag` names the variant,
// anywhere among the members; or an array whose first element is the name). The other members,
// or the other elements, are handed on as one buffered value: variant(index, ValueSource&) reads
// the variant's fields from it (record tables work unchanged there). On a buffered value the tag
// may also be the variant's position (an unsigned integer), as "variant index 0 <= i < N" says.
template <Source Src, class F>
bool read_internally_tagged(Src& s, const TaggedLayout& layout, F&& variant) {
    Value whole;
    if constexpr (Src::is_text) {
        Value::Kind k{};
        if (!s.peek(k)) return false;
        if (k != Value::Kind::Object && k != Value::Kind::Array) return s.invalid_type(layout.expecting);
        if (!s.buffer(whole)) return false;
    }
    const Value& v = [&]() -> const Value& {
        if constexpr (Src::is_text) return whole;
        else return s.current();
    }();
    ValueOptions opts = ValueOptions::buffered();
    if constexpr (!Src::is_text) opts = s.options();
    const bool allow_index = !Src::is_text;
    ValueSource probe(v, opts);

    auto tag_index = [&](const Value& t, std::size_t& idx) -> bool {
        if (t.is_string()) {
            idx = layout.find(t.as_string());
            if (idx == layout.count) return probe.fail(unknown_variant(t.as_string(), layout.names, layout.count));
            return true;
        }
        if (allow_index && t.is_number() && t.as_number().kind == Number::Kind::U64) {
            idx = static_cast<std::size_t>(t.as_number().u);
            if (t.as_number().u >= layout.count)
                return probe.fail(invalid_value(Unexpected::unsigned_int(t.as_number().u),
                                                "variant index 0 <= i < " + std::to_string(layout.count)));
            return true;
        }
        return probe.fail(invalid_type(t.unexpected(), "variant identifier"));
    };

    Value rest;
    std::size_t idx = 0;
    bool ok = true;
    if (v.is_object()) {
        const Value* tag = nullptr;
        Object others;
        for (const Member& m : v.as_object()) {
            if (m.key == layout.tag) {
                if (tag && !opts.last_key_wins) {
                    ok = probe.fail(duplicate_field(layout.tag));
                    break;
                }
                tag = &m.value;
            } else {
                others.push_back(m);
            }
        }
        if (ok && !tag) ok = probe.fail(missing_field(layout.tag));
        if (ok) ok = tag_index(*tag, idx);
        rest = Value(std::move(others));
    } else if (v.is_array()) {
        const Array& a = v.as_array();
        if (a.empty()) ok = probe.fail(missing_field(layout.tag));
        else ok = tag_index(a[0], idx);
        rest = Value(Array(a.begin() + (a.empty() ? 0 : 1), a.end()));
    } else {
        ok = probe.fail(invalid_type(v.unexpected(), layout.expecting));
    }
    if (ok) {
        ValueSource inner(rest, probe);
        ok = variant(idx, inner);
    }
    if (!ok) return s.fail(std::move(probe.error()));
    return true;
}

// Reads an adjacently tagged value: an object with the member `tag` (the variant's name) and the
// member `content` (its payload), in either order, other members skipped; or an array of name and
// payload. When the name comes first the payload is read in the same pass by
// content(index, Src&); when the payload comes first it is buffered and then read by
// content(index, ValueSource&). An object without the payload member calls missing(index), which
// gives the variants without payload or fails (e.g. with missing_field(content)).
namespace detail {
// The variant identifier of a tagged enumeration, by the enumeration rules.
template <Source Src>
bool read_variant_name(Src& s, const TaggedLayout& layout, std::size_t& idx);
}  // namespace detail

template <Source Src, class Content, class Missing>
bool read_adjacently_tagged(Src& s, const TaggedLayout& layout, Content&& content, Missing&& missing) {
    Value::Kind k{};
    if (!s.peek(k)) return false;
    if (k == Value::Kind::Array) {
        if (!s.enter_array()) return false;
        Seq seq;
        bool has = false, ok = true;
        std::size_t idx = 0;
        ok = s.next_element(seq, has);
        if (ok && !has) ok = s.defer(invalid_length(0, layout.expecting));
        if (ok) {
            std::string_view name;
            ok = s.read_string(name, "variant identifier");
            if (ok) {
                idx = layout.find(name);
                if (idx == layout.count) ok = s.fail(unknown_variant(name, layout.names, layout.count));
            }
        }
        if (ok) ok = s.next_element(seq, has);
        if (ok && !has) ok = s.defer(invalid_length(1, layout.expecting));
        if (ok) ok = content(idx, s);
        return leave_array(s, ok, seq);
    }
    if (k != Value::Kind::Object) return s.invalid_type(layout.expecting);
    if (!s.enter_object()) return false;
    Seq seq;
    bool has = false, ok = true;
    std::string_view key;
    std::size_t idx = 0;
    bool have_tag = false, have_content = false;
    Value buffered;
    while ((ok = s.next_key(seq, has, key)) && has) {
        if (key == layout.tag) {
            if (have_tag) {
                ok = s.defer(duplicate_field(layout.tag));
                break;
            }
            have_tag = true;
            if (!(ok = s.value_start() && detail::read_variant_name(s, layout, idx))) break;
            if (have_content) {
                ValueSource inner = [&] {
                    if constexpr (Src::is_text) return ValueSource(buffered);
                    else return ValueSource(buffered, s);
                }();
                ok = content(idx, inner);
                if (!ok) {
                    if constexpr (Src::is_text) s.defer(std::move(inner.error()));
                    break;
                }
            }
        } else if (key == layout.content) {
            if (have_content) {
                ok = s.defer(duplicate_field(layout.content));
                break;
            }
            have_content = true;
            if (!(ok = s.value_start())) break;
            if (have_tag) ok = content(idx, s);
            else ok = s.buffer(buffered);
            if (!ok) break;
        } else {
            if (!(ok = s.value_start() && s.skip())) break;
        }
    }
    if (ok && !have_tag) ok = s.defer(missing_field(layout.tag));
    if (ok && !have_content) ok = missing(idx);
    return s.leave_object(ok);
}

namespace detail {
template <Source Src>
bool read_variant_name(Src& s, const TaggedLayout& layout, std::size_t& idx) {
    if constexpr (Src::is_text) {
        Reader& r = s.reader();
        return read_text_variant_name(s, [&]() -> bool {
            std::string_view name;
            if (!r.parse_string(name)) return false;
            idx = layout.find(name);
            if (idx == layout.count) return s.fail(unknown_variant(name, layout.names, layout.count));
            return true;
        });
    } else {
        const Value& v = s.current();
        auto match = [&](std::string_view name) {
            idx = layout.find(name);
            if (idx == layout.count) return s.fail(unknown_variant(name, layout.names, layout.count));
            return true;
        };
        if (v.is_string()) return match(v.as_string());
        if (v.is_object()) {
            const Object& o = v.as_object();
            if (o.size() != 1) return s.fail(invalid_value(Unexpected::map(), "map with a single key"));
            if (!match(o[0].key)) return false;
            const Value& unit = o[0].value;
            if (unit.is_null() || (s.options().empty_object_is_unit && unit.is_object() && unit.as_object().empty()))
                return true;
            return s.fail(invalid_type(unit.unexpected(), "unit"));
        }
        return s.fail(invalid_type(v.unexpected(), "string or map"));
    }
}
}  // namespace detail

// ----- entry points -------------------------------------------------------------------------------

// Reads exactly one T from the text (whitespace around it allowed).
template <class T>
Result<T> from_text(std::string_view text) {
    TextSource s(text);
    T v{};
    if (!json_read(s, v) || !s.finish()) return std::move(s.error());
    return v;
}

// Reads a T from a parsed value: a buffered copy by default, or a generic parsed value with
// ValueOptions::parsed().
template <class T>
Result<T> from_value(const Value& value, ValueOptions options = ValueOptions::buffered()) {
    ValueSource s(value, options);
    T v{};
    if (!json_read(s, v)) return std::move(s.error());
    return v;
}

}  // namespace quandrel::json

// Declares the two readers of a type (in the type's namespace).
#define QUANDREL_JSON_READERS(Type)                                  \
    bool json_read(::quandrel::json::TextSource& src, Type& out);    \
    bool json_read(::quandrel::json::ValueSource& src, Type& out)

// Declares, beside them, the readers of a fresh list element (see json_read of std::vector):
// for records read in long lists.
#define QUANDREL_JSON_FRESH_READERS(Type)                                   \
    bool json_read_fresh(::quandrel::json::TextSource& src, Type& out);     \
    bool json_read_fresh(::quandrel::json::ValueSource& src, Type& out)

// Defines them from a RecordTable.
#define QUANDREL_JSON_FRESH_READERS_FROM(Type, table)                                                       \
    bool json_read_fresh(::quandrel::json::TextSource& src, Type& out) { return (table).read_fresh(src, out); } \
    bool json_read_fresh(::quandrel::json::ValueSource& src, Type& out) { return (table).read_fresh(src, out); }

// Defines them from a table (a RecordTable or an EnumTable) in the type's namespace.
#define QUANDREL_JSON_READERS_FROM(Type, table)                                                  \
    bool json_read(::quandrel::json::TextSource& src, Type& out) { return (table).read(src, out); } \
    bool json_read(::quandrel::json::ValueSource& src, Type& out) { return (table).read(src, out); }
