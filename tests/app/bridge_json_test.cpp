// The JSON side of the page command bridge: results as compact JSON, argument decoding with the
// shell's error texts, and the reading of bridge messages and plugin arguments the shell borrows.
#include "app/commands/args.hpp"
#include "app/context/json_codec.hpp"
#include "exchange/json/value.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quandrel::json::Array;
using quandrel::json::Object;
using quandrel::json::Value;
using velmora_app::commands::ArgError;
using velmora_app::commands::Args;

// Returns a reference, so the object behind the pointer from json_codec() has to stay alive after
// this call returns.
const platform::shell::JsonCodec& codec() { return *velmora_app::context::json_codec(); }

// Covers the doubles that JSON cannot hold (NaN and infinity come out as null) and the spelling
// that keeps a double apart from an integer.
TEST(ResultJson, FloatsAndShapes) {
    const double inf = std::numeric_limits<double>::infinity();
    // The C++ type of the literal picks the number's kind: 1.0 is a double and prints as 1.0,
    // while 42 is an int and prints without a fraction.
    const Value o = Object{{"a", 1.0},  {"b", 0.1}, {"c", std::nan("")}, {"d", -inf},
                           {"e", 1e21}, {"f", 42},  {"g", Array{nullptr, true, "x\"\n"}}};
    // 1e21 has neither a plus sign nor an added .0, because the exponent already marks it as
    // floating point.
    EXPECT_EQ(o.to_json(), "{\"a\":1.0,\"b\":0.1,\"c\":null,\"d\":null,\"e\":1e21,\"f\":42,\"g\":[null,true,\"x\\\"\\n\"]}");
    EXPECT_EQ(Value(-50.0).to_json(), "-50.0");
    EXPECT_EQ(Value(2.5e-7).to_json(), "2.5e-7");
}

TEST(ArgDecoding, AcceptedAndRejectedKinds) {
    struct Case {
        const char* json;
        char type;  // t text, f f64, i i64, u u32, b bool, a any
        bool ok;
    };
    // Integer decoding goes by how the number is written, not by its value: 50.0 and 5e1 are whole
    // but refused as i64, while f64 takes a plain 5. The long numbers stand at the edges:
    // 9223372036854775807 is the last i64 and 4294967295 the last u32, and one more is refused.
    const Case cases[] = {
        {"\"BTC\"", 't', true},   {"5", 't', false},        {"null", 't', false},
        {"5", 'f', true},         {"5.5", 'f', true},       {"1e3", 'f', true},       {"\"5\"", 'f', false},
        {"null", 'f', false},     {"true", 'f', false},
        {"50", 'i', true},        {"-9223372036854775808", 'i', true},              {"9223372036854775807", 'i', true},
        {"9223372036854775808", 'i', false},                {"50.0", 'i', false},     {"5e1", 'i', false},
        {"\"50\"", 'i', false},
        {"0", 'u', true},         {"4294967295", 'u', true}, {"4294967296", 'u', false}, {"-1", 'u', false},
        {"1.5", 'u', false},      {"24.0", 'u', false},
        {"true", 'b', true},      {"0", 'b', false},        {"\"true\"", 'b', false},
        {"null", 'a', true},      {"{\"x\":[1]}", 'a', true},
    };
    for (const auto& c : cases) {
        // The row's text is spliced in as raw JSON, so a string row has to bring its own quotes:
        // "\"5\"" gives {"k":"5",...}. Parsing stays outside the try, so a failure there cannot
        // pass for a rejected kind.
        const Args args = Args::parse("cmd", std::string("{\"k\":") + c.json + ",\"ignored\":\"extra keys are fine\"}");
        bool ok = true;
        try {
            // The decoded values are dropped; what counts here is whether the getter throws.
            switch (c.type) {
                case 't': (void)args.text("k"); break;
                case 'f': (void)args.f64("k"); break;
                case 'i': (void)args.i64("k"); break;
                case 'u': (void)args.u32("k"); break;
                case 'b': (void)args.boolean("k"); break;
                default: (void)args.any("k"); break;
            }
        } catch (const ArgError& e) {
            ok = false;
            // The searched text stops after "invalid ", so it fits both "invalid type" (wrong
            // kind) and "invalid value" (an integer out of range).
            EXPECT_NE(std::string(e.what()).find("invalid args `k` for command `cmd`: invalid "), std::string::npos);
        }
        EXPECT_EQ(ok, c.ok) << c.json << " as " << c.type;
    }
    struct Text {
        const char* command;
        const char* args;
        char type;
        const char* key;
        const char* error;
    };
    // Here the whole error text is compared. A wrong kind reads "invalid type" and repeats the
    // number as written (`50.0`), an integer outside the range reads "invalid value", and an
    // absent key has its own wording.
    for (const Text& t : {
             Text{"get_trade_log", "{\"limit\":50.0}", 'i', "limit",
                  "invalid args `limit` for command `get_trade_log`: invalid type: floating point `50.0`, expected i64"},
             Text{"get_trade_log", "{\"limit\":\"50\"}", 'i', "limit",
                  "invalid args `limit` for command `get_trade_log`: invalid type: string \"50\", expected i64"},
             Text{"get_indicator_history", "{\"hours\":-1}", 'u', "hours",
                  "invalid args `hours` for command `get_indicator_history`: invalid value: integer `-1`, expected u32"},
             Text{"get_trade_log", "{\"limit\":9223372036854775808}", 'i', "limit",
                  "invalid args `limit` for command `get_trade_log`: invalid value: integer `9223372036854775808`, "
                  "expected i64"},
             Text{"start_bot", "{\"coin\":\"BTC\"}", 'f', "maxLeverage",
                  "invalid args `maxLeverage` for command `start_bot`: command start_bot missing required key "
                  "maxLeverage"},
             // A repeated key counts with its last value, as a key-to-value map keeps it.
             Text{"set_signal_only", "{\"enabled\":true,\"enabled\":1}", 'b', "enabled",
                  "invalid args `enabled` for command `set_signal_only`: invalid type: integer `1`, expected a boolean"},
         }) {
        try {
            const Args args = Args::parse(t.command, t.args);
            // Letters other than i, u and b fall through to f64, so a row that needs another
            // getter needs a branch here first.
            if (t.type == 'i') (void)args.i64(t.key);
            else if (t.type == 'u') (void)args.u32(t.key);
            else if (t.type == 'b') (void)args.boolean(t.key);
            else (void)args.f64(t.key);
            // Reached when the getter accepts the value; without it such a row would pass
            // unnoticed.
            ADD_FAILURE() << t.args;
        } catch (const ArgError& e) {
            EXPECT_STREQ(e.what(), t.error);
        }
    }
}

TEST(BridgeMessage, ParsesOnlyWellFormedCalls) {
    const auto ok = platform::shell::parse_bridge_message(codec(), R"({"id":3,"cmd":"get_config","args":{"a":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, "get_config");
    // The arguments come back as JSON text, so they are parsed again and compared by value.
    EXPECT_EQ(Args::parse(ok->command, ok->args).i64("a"), 1);
    const auto bare = platform::shell::parse_bridge_message(codec(), R"({"cmd":"get_config"})");
    ASSERT_TRUE(bare);
    // A call without args gets an empty object, which Args::parse can take as it is. This message
    // also has no id and is still accepted.
    EXPECT_EQ(bare->args, "{}");
    // Besides broken JSON, these cover a command that is not a string or is empty, arguments that
    // are an array, and extra text after a complete object.
    for (const char* bad : {"", "[]", "{}", R"({"cmd":5})", R"({"cmd":""})", R"({"cmd":"x","args":[1]})", "{\"cmd\":",
                            "{\"cmd\":\"x\"} trailing"}) {
        EXPECT_FALSE(platform::shell::parse_bridge_message(codec(), bad)) << bad;
    }
}

TEST(BridgeMessage, CodecReadsMembersAndQuotes) {
    const auto& json = codec();
    const std::string_view args = R"({"url":"https://a.example/?q=\"x\"","rid":7,"big":9223372036854775808,"f":7.0,"payload":{"x":[1, 2.5]}})";
    // The member is written out anew rather than cut from the input: the blank in [1, 2.5] is
    // gone.
    EXPECT_EQ(json.member(args, "payload"), std::optional<std::string>("{\"x\":[1,2.5]}"));
    // member() yields JSON text, quotes and escapes included, and string() then decodes it; the
    // two steps belong together.
    EXPECT_EQ(json.string(*json.member(args, "url")), std::optional<std::string>("https://a.example/?q=\"x\""));
    EXPECT_EQ(json.integer(*json.member(args, "rid")), std::optional<std::int64_t>(7));
    EXPECT_FALSE(json.integer(*json.member(args, "big")));
    EXPECT_FALSE(json.integer(*json.member(args, "f")));
    EXPECT_FALSE(json.string(*json.member(args, "rid")));
    EXPECT_FALSE(json.member(args, "absent"));
    // An array has no members, even when the key looks like an index.
    EXPECT_FALSE(json.member("[1]", "0"));
    EXPECT_EQ(json.quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
