/*
 * Pins down the JSON readers by the exact values and error texts they give. The sample types get
 * their readers from constexpr tables, and each Trade row is read on three roads: straight from
 * text, and from a parsed Value under buffered and parsed options, which disagree on duplicate
 * keys, surplus array elements and an empty map in place of null. Later tests cover lists, maps,
 * integer limits and skipped values, then enums whose tag sits beside the payload or among its
 * fields. Helpers turn success and failure alike into a string, so one table can hold both.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "exchange/json/record.hpp"

namespace json = quandrel::json;

namespace sample {

enum class Side { Bid, Ask };
// Table order is also the order in the error text, "expected `B` or `A`". Matching is
// case-sensitive, so "b" is an unknown variant, while a map with a single key works too:
// {"B":null} reads as Bid.
constexpr auto kSide = json::enumeration<Side>({{"B", Side::Bid}, {"A", Side::Ask}});
QUANDREL_JSON_READERS(Side);
QUANDREL_JSON_READERS_FROM(Side, kSide)

struct Liq {
    std::string user;
    // The 32-bit width is under test: 4294967296, one past the maximum, has to fail as a u32 and
    // not wrap to 0.
    std::uint32_t px = 0;
    std::string method;
};
QUANDREL_JSON_READERS(Liq);
// Liq is finished before Trade because Trade holds an optional<Liq>, which needs the complete
// type.
constexpr auto kLiq = json::record<Liq>("struct Liq", json::field("user", &Liq::user), json::field("px", &Liq::px),
                                        json::field("method", &Liq::method));
QUANDREL_JSON_READERS_FROM(Liq, kLiq)

struct Trade {
    std::string coin;
    Side side = Side::Bid;
    std::uint64_t time = 0;
    // These values survive when the key is absent, because the table marks users with
    // json::Default. An array that is present must have exactly two elements.
    std::array<std::string, 2> users{"0x0", "0x0"};
    // Being optional, this may be absent or null in the object form without json::Default. The
    // array form still needs an element for it, if only null.
    std::optional<Liq> liquidation;
};
QUANDREL_JSON_READERS(Trade);
// Field order matters twice. It is the element order of the array form, and it decides which
// missing field is reported: {"time":5} lacks both coin and side, and the error names coin.
constexpr auto kTrade = json::record<Trade>("struct Trade", json::field("coin", &Trade::coin),
                                            json::field("side", &Trade::side), json::field("time", &Trade::time),
                                            json::field("users", &Trade::users, json::Default),
                                            json::field("liquidation", &Trade::liquidation));
QUANDREL_JSON_READERS_FROM(Trade, kTrade)

}  // namespace sample

namespace {

using sample::Trade;

std::string text_road(std::string_view text) {
    auto r = json::from_text<Trade>(text);
    return r.ok() ? "ok" : r.error().to_string();
}

// Options apply only in from_value, so both option sets start from the same Value. Syntax errors
// get the prefix "parse: " and keep their position; errors from from_value have none.
std::string value_road(std::string_view text, json::ValueOptions opts) {
    auto v = json::Value::parse(text);
    if (!v.ok()) return "parse: " + v.error().to_string();
    auto r = json::from_value<Trade>(*v, opts);
    return r.ok() ? "ok" : r.error().to_string();
}

TEST(JsonRecord, ErrorTextsOnBothRoads) {
    struct Case {
        std::string text;
        // Columns count raw characters from 1. In {"coin":"BTC","coin":"ETH",... the first 14
        // characters end at the comma and the second key closes at column 20, where the duplicate
        // is reported. An escaped key counts as written, which moves that to column 25.
        std::string on_text;
        // Duplicates are still reported here, so Value::parse has to keep repeated keys. Text is
        // stricter on {"B":{}}: here the empty map passes for unit.
        std::string buffered;
        // Parsed options let a repeated key pass, but reject {"B":{}} as text does.
        std::string parsed;  // empty: same as buffered
    };
    // In the array form, a length error for too few elements gives the index of the first field
    // that could not be filled. ["BTC","B",5] has three elements, but users at index 3 falls back
    // to its default, so liquidation at index 4 fails and the text says length 4. Surplus elements
    // differ: text stops at the first extra one with "trailing characters", while a Value reports
    // its full size, 6 for six elements.
    const Case cases[] = {
        {R"({"coin":"BTC","side":"B","time":5})", "ok", "ok", ""},
        {R"({"side":"B","x":[{"deep":[1,{}]}],"time":5,"coin":"BTC"})", "ok", "ok", ""},
        {R"({"coin":"BTC","coin":"ETH","side":"B","time":5})", "duplicate field `coin` at line 1 column 20",
         "duplicate field `coin`", "ok"},
        {R"({"coin":"BTC","side":"B","time":5,"liquidation":null,"liquidation":null})",
         "duplicate field `liquidation` at line 1 column 66", "duplicate field `liquidation`", "ok"},
        {R"({"coin":"BTC","time":5})", "missing field `side` at line 1 column 23", "missing field `side`", ""},
        {R"({"time":5})", "missing field `coin` at line 1 column 10", "missing field `coin`", ""},
        {R"({"Coin":"BTC","side":"B","time":5})", "missing field `coin` at line 1 column 34", "missing field `coin`",
         ""},
        {R"({"coin":"BTC","side":"b","time":5})", "unknown variant `b`, expected `B` or `A` at line 1 column 24",
         "unknown variant `b`, expected `B` or `A`", ""},
        {R"({"coin":"BTC","side":"B","time":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 35",
         "invalid type: string \"5\", expected u64", ""},
        {R"({"coin":"BTC","side":"B","time":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 34",
         "invalid value: integer `-1`, expected u64", ""},
        {R"({"coin":"BTC","side":"B","time":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 35",
         "invalid type: floating point `1.5`, expected u64", ""},
        {R"({"coin":"BTC","side":"B","time":[1]})", "invalid type: sequence, expected u64 at line 1 column 32",
         "invalid type: sequence, expected u64", ""},
        {R"({"coin":null,"side":"B","time":5})", "invalid type: null, expected a string at line 1 column 12",
         "invalid type: null, expected a string", ""},
        {R"({"coin":"BTC","side":{"B":null},"time":5})", "ok", "ok", ""},
        {R"({"coin":"BTC","side":{"B":{}},"time":5})", "invalid type: map, expected unit at line 1 column 26", "ok",
         "invalid type: map, expected unit"},
        {R"({"coin":"BTC","side":{},"time":5})", "expected value at line 1 column 23",
         "invalid value: map, expected map with a single key", ""},
        {R"({"coin":"BTC","side":0,"time":5})", "expected value at line 1 column 22",
         "invalid type: integer `0`, expected string or map", ""},
        {R"({"coin":"BTC","side":"B","time":5,"users":["a"]})",
         "invalid length 1, expected an array of length 2 at line 1 column 47",
         "invalid length 1, expected an array of length 2", ""},
        {R"({"coin":"BTC","side":"B","time":5,"users":["a","b","c"]})", "trailing characters at line 1 column 52",
         "invalid length 3, expected 2 elements in sequence", "invalid length 3, expected fewer elements in array"},
        {R"({"coin":"BTC","side":"B","time":5,"liquidation":{"user":"u","px":1}})",
         "missing field `method` at line 1 column 67", "missing field `method`", ""},
        {R"({"coin":"BTC","side":"B","time":5,"liquidation":{"user":"u","px":4294967296,"method":"m"}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 75",
         "invalid value: integer `4294967296`, expected u32", ""},
        {R"(["BTC","B",5,["a","b"],null])", "ok", "ok", ""},
        {R"(["BTC","B",5,["a","b"],["u",1,"m"]])", "ok", "ok", ""},
        {R"(["BTC","B",5])", "invalid length 4, expected struct Trade with 5 elements at line 1 column 13",
         "invalid length 4, expected struct Trade with 5 elements", ""},
        {R"(["BTC"])", "invalid length 1, expected struct Trade with 5 elements at line 1 column 7",
         "invalid length 1, expected struct Trade with 5 elements", ""},
        {R"([])", "invalid length 0, expected struct Trade with 5 elements at line 1 column 2",
         "invalid length 0, expected struct Trade with 5 elements", ""},
        {R"(["BTC","B",5,["a","b"],null,1])", "trailing characters at line 1 column 29",
         "invalid length 6, expected 5 elements in sequence", "invalid length 6, expected fewer elements in array"},
        {R"("BTC")", "invalid type: string \"BTC\", expected struct Trade at line 1 column 5",
         "invalid type: string \"BTC\", expected struct Trade", ""},
        {R"(null)", "invalid type: null, expected struct Trade at line 1 column 4",
         "invalid type: null, expected struct Trade", ""},
        {R"(true)", "invalid type: boolean `true`, expected struct Trade at line 1 column 4",
         "invalid type: boolean `true`, expected struct Trade", ""},
        {R"({"coin":"BTC","side":"B","time":5} x)", "trailing characters at line 1 column 36",
         "parse: trailing characters at line 1 column 36", ""},
        // Keys next to the expected one: shorter, longer, escaped, cut off.
        {R"({"coi":1,"coinx":2,"c\u006fin":"BTC","side":"B","time":5})", "ok", "ok", ""},
        {R"({"coin":"BTC","c\u006fin":"ETH","side":"B","time":5})", "duplicate field `coin` at line 1 column 25",
         "duplicate field `coin`", "ok"},
        {R"({"coin":"BTC","side":"B","time ":5})", "missing field `time` at line 1 column 35", "missing field `time`",
         ""},
        {R"({"coin":"BTC","si)", "EOF while parsing a string at line 1 column 17",
         "parse: EOF while parsing a string at line 1 column 17", ""},
        {R"({"coin":"BTC","side")", "EOF while parsing an object at line 1 column 20",
         "parse: EOF while parsing an object at line 1 column 20", ""},
        {R"({"coin":"BTC", "side" :"B"})", "missing field `time` at line 1 column 27", "missing field `time`", ""},
        // Neighbouring keys swapped, and one of them again.
        {R"({"coin":"BTC","time":5,"side":"B"})", "ok", "ok", ""},
        {R"({"coin":"BTC","time":5,"side":"B","time":6})", "duplicate field `time` at line 1 column 40",
         "duplicate field `time`", "ok"},
    };
    for (const auto& c : cases) {
        // Rows have no names, so the input itself identifies a failing one.
        EXPECT_EQ(text_road(c.text), c.on_text) << c.text;
        EXPECT_EQ(value_road(c.text, json::ValueOptions::buffered()), c.buffered) << c.text;
        EXPECT_EQ(value_road(c.text, json::ValueOptions::parsed()), c.parsed.empty() ? c.buffered : c.parsed)
            << c.text;
    }
}

TEST(JsonRecord, ObjectAndArrayFormsGiveTheSameRecord) {
    // The object lists its keys out of table order, which is allowed; the array below has to
    // follow that order, in the nested record as well.
    auto a = json::from_text<Trade>(R"({"users":["x","y"],"time":7,"side":"A","coin":"ETH","liquidation":{"user":"u","px":3,"method":"market"}})");
    auto b = json::from_text<Trade>(R"(["ETH","A",7,["x","y"],["u",3,"market"]])");
    for (const auto* r : {&a, &b}) {
        // ASSERT_TRUE leaves the test here, before a failed result is dereferenced.
        ASSERT_TRUE(r->ok()) << r->error().to_string();
        EXPECT_EQ((*r)->coin, "ETH");
        EXPECT_EQ((*r)->side, sample::Side::Ask);
        EXPECT_EQ((*r)->time, 7u);
        EXPECT_EQ((*r)->users[1], "y");
        ASSERT_TRUE((*r)->liquidation.has_value());
        EXPECT_EQ((*r)->liquidation->method, "market");
    }
    // Absent default and optional fields.
    auto c = json::from_text<Trade>(R"({"coin":"BTC","side":"B","time":5,"liquidation":null})");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->users[0], "0x0");
    EXPECT_FALSE(c->liquidation.has_value());
}

TEST(JsonRecord, ListsMapsAndAllOrNothing) {
    // The second record lacks time and its closing brace is column 57. One bad element fails the
    // whole list, even though the first record is good.
    auto list = json::from_text<std::vector<Trade>>(R"([{"coin":"A","side":"B","time":1},{"coin":"B","side":"A"}])");
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().to_string(), "missing field `time` at line 1 column 57");
    auto empty = json::from_text<std::vector<Trade>>("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    // Unlike a record, a map accepts a repeated key and the last value wins: BTC goes from 1 to 3
    // and the size stays 2. Integers are accepted for double.
    auto mids = json::from_text<std::unordered_map<std::string, double>>(R"({"BTC":1,"ETH":2.5,"BTC":3})");
    ASSERT_TRUE(mids.ok());
    EXPECT_EQ(mids->size(), 2u);
    EXPECT_EQ(mids->at("BTC"), 3.0);

    struct IntCase {
        const char* text;
        const char* error;
    };
    // Range and type errors are told apart: 256 is an integer that does not fit, so it is an
    // invalid value, while true is an invalid type.
    const IntCase ints[] = {
        {"255", "ok"},
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
    };
    for (const auto& c : ints) {
        auto r = json::from_text<std::uint8_t>(c.text);
        EXPECT_EQ(r.ok() ? std::string("ok") : r.error().to_string(), c.error);
    }
    // The i64 minimum has no positive counterpart, so parsing its digits as i64 and then negating
    // would overflow.
    EXPECT_EQ(json::from_text<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(json::from_text<std::int64_t>("9223372036854775808").error().to_string(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(json::from_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
    // 2^64 fits no 64-bit integer and is treated as floating point, so this is an invalid type,
    // whereas 2^63 above is still reported as an integer.
    EXPECT_EQ(json::from_text<std::uint64_t>("18446744073709551616").error().to_string(),
              "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
}

TEST(JsonRecord, SkippedValuesAreCheckedButNotDepthLimited) {
    // 300 nested arrays under an unknown key: a lower nesting limit on skipped values would fail
    // the next check.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_EQ(text_road(R"({"coin":"BTC","side":"B","time":5,"x":)" + deep + "}"), "ok");
    // Skipping still checks syntax. The bracket after the stray comma is column 22.
    EXPECT_EQ(text_road(R"({"coin":"BTC","x":[1,],"side":"B","time":5})"), "expected value at line 1 column 22");
}

// A tagged enumeration in both layouts, as the message readers use them.
struct Msg {
    std::size_t kind = 0;
    std::string payload;
};

// The position is the variant index, ping 0 and say 1, and the callbacks below test it by number.
// Reordering the names changes their meaning, and the count 2 in both layouts must match this
// array.
constexpr std::string_view kMsgNames[] = {"ping", "say"};

// src is generic so that one function serves whichever source the tagged reader passes in. If data
// comes before channel, the payload can't be interpreted until the tag is known. Ping wants null,
// and the text given to read_null is what its error shows after "expected".
bool read_payload(std::size_t kind, auto& src, Msg& out) {
    out.kind = kind;
    if (kind == 0) return src.read_null("unit variant Msg::Ping");
    return json::json_read(src, out.payload);
}

std::string adjacent(std::string_view text) {
    json::TextSource s(text);
    Msg m;
    const json::TaggedLayout layout{"adjacently tagged enum Msg", "channel", "data", kMsgNames, 2};
    // The first callback reads a payload that is present, the second handles an absent one.
    // finish() runs only after success, so it can't replace an earlier error.
    bool ok = json::read_adjacently_tagged(
                  s, layout, [&](std::size_t k, auto& src) { return read_payload(k, src, m); },
                  [&](std::size_t k) {
                      // read_payload doesn't run for an absent payload, so the kind is set here.
                      // Ping needs no data; for say the error goes through the source, which gives
                      // it a position, column 17 for {"channel":"say"}.
                      m.kind = k;
                      return k == 0 ? true : s.defer(json::missing_field("data"));
                  }) &&
              s.finish();
    if (!ok) return s.error().to_string();
    return std::to_string(m.kind) + ":" + m.payload;
}

TEST(JsonTagged, AdjacentlyTagged) {
    struct Case {
        const char* text;
        const char* result;
    };
    // The array form is stricter on ping: {"channel":"ping"} passes, but ["ping"] fails with
    // length 1.
    const Case cases[] = {
        {R"({"channel":"say","data":"hi"})", "1:hi"},
        {R"({"data":"hi","x":1,"channel":"say"})", "1:hi"},
        {R"({"channel":"ping"})", "0:"},
        {R"({"data":null,"channel":"ping"})", "0:"},
        {R"({"channel":"ping","data":{}})", "invalid type: map, expected unit variant Msg::Ping at line 1 column 25"},
        {R"({"channel":"say"})", "missing field `data` at line 1 column 17"},
        {R"({"data":"hi"})", "missing field `channel` at line 1 column 13"},
        {R"({})", "missing field `channel` at line 1 column 2"},
        {R"({"channel":"say","channel":"say","data":"x"})", "duplicate field `channel` at line 1 column 26"},
        {R"({"channel":"say","data":"x","data":"y"})", "duplicate field `data` at line 1 column 34"},
        {R"({"channel":"Say","data":"x"})", "unknown variant `Say`, expected `ping` or `say` at line 1 column 16"},
        {R"({"channel":{"say":null},"data":"x"})", "1:x"},
        {R"({"channel":5,"data":"x"})", "expected value at line 1 column 12"},
        {R"(["say","x"])", "1:x"},
        {R"(["ping"])", "invalid length 1, expected adjacently tagged enum Msg at line 1 column 8"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Msg at line 1 column 2"},
        {R"(["say","x",1])", "trailing characters at line 1 column 12"},
        {R"("say")", "invalid type: string \"say\", expected adjacently tagged enum Msg at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(adjacent(c.text), c.result) << c.text;
}

struct Cmd {
    std::size_t kind = 0;
    std::string who;
};
// The fields of say without the tag, which the tagged reader has already taken out.
struct SayFields {
    std::string who;
};
constexpr auto kSay = json::record<SayFields>("struct variant Cmd::Say", json::field("who", &SayFields::who));

std::string internal(std::string_view text, bool buffered) {
    const json::TaggedLayout layout{"internally tagged enum Cmd", "method", "", kMsgNames, 2};
    Cmd c;
    // The callback takes a ValueSource even when reading text, because the tag may come last, as
    // in {"who":"me","method":"say"}, and the other fields have to be held until the variant is
    // known.
    auto variant = [&](std::size_t k, json::ValueSource& rest) {
        c.kind = k;
        // Ping ignores the remaining fields, so an extra "time" does no harm.
        if (k == 0) return true;
        SayFields f;
        if (!kSay.read(rest, f)) return false;
        c.who = f.who;
        return true;
    };
    if (buffered) {
        auto v = json::Value::parse(text);
        json::ValueSource s(*v);
        if (!json::read_internally_tagged(s, layout, variant)) return s.error().to_string();
    } else {
        json::TextSource s(text);
        if (!json::read_internally_tagged(s, layout, variant) || !s.finish()) return s.error().to_string();
    }
    return std::to_string(c.kind) + ":" + c.who;
}

TEST(JsonTagged, InternallyTagged) {
    EXPECT_EQ(internal(R"({"who":"me","method":"say"})", false), "1:me");
    EXPECT_EQ(internal(R"({"method":"ping","time":1})", false), "0:");
    EXPECT_EQ(internal(R"({"method":"say"})", true), "missing field `who`");
    EXPECT_EQ(internal(R"({"method":"say","method":"say","who":"x"})", true), "duplicate field `method`");
    EXPECT_EQ(internal(R"({"who":"x"})", true), "missing field `method`");
    EXPECT_EQ(internal(R"({"method":"PING"})", true), "unknown variant `PING`, expected `ping` or `say`");
    // A Value accepts a variant index as well as a name, so 1 selects say and 2 is out of range.
    // Text rejects the index, and reports it at column 22, the closing brace.
    EXPECT_EQ(internal(R"({"method":1,"who":"x"})", true), "1:x");
    EXPECT_EQ(internal(R"({"method":2})", true), "invalid value: integer `2`, expected variant index 0 <= i < 2");
    EXPECT_EQ(internal(R"({"method":1,"who":"x"})", false),
              "invalid type: integer `1`, expected variant identifier at line 1 column 22");
    EXPECT_EQ(internal(R"(["say","x"])", true), "1:x");
    // The length counts what is left after the tag, here 0 elements where who needs 1. An empty
    // array has no tag, so it is a missing field and not a length error as in adjacent().
    EXPECT_EQ(internal(R"(["say"])", true), "invalid length 0, expected struct variant Cmd::Say with 1 element");
    EXPECT_EQ(internal(R"([])", true), "missing field `method`");
    EXPECT_EQ(internal(R"(3)", false), "invalid type: integer `3`, expected internally tagged enum Cmd at line 1 column 1");
}

}  // namespace
