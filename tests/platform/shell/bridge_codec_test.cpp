#include "platform/shell/args.hpp"
#include "platform/shell/json.hpp"
#include "platform/shell/serve.hpp"
#include "platform/shell/siphash.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform::shell;

TEST(SipHash, ReferenceVectorOfTheTwoFourVariant) {
    // Reference 128-bit SipHash-2-4, key 00..0f, empty message: a3817f04ba25a8e6 6df67214c7550293.
    const Hash128 h = siphash128<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, "");
    EXPECT_EQ(h.low, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(h.high, 0x930255c71472f66dULL);
}

TEST(ResultJson, FloatsAndShapes) {
    const double inf = std::numeric_limits<double>::infinity();
    boost::json::object o;
    o["a"] = 1.0;
    o["b"] = 0.1;
    o["c"] = std::nan("");
    o["d"] = -inf;
    o["e"] = 1e21;
    o["f"] = 42;
    o["g"] = boost::json::array{nullptr, true, "x\"\n"};
    EXPECT_EQ(to_json_text(o), "{\"a\":1.0,\"b\":0.1,\"c\":null,\"d\":null,\"e\":1e+21,\"f\":42,\"g\":[null,true,\"x\\\"\\n\"]}");
    EXPECT_EQ(json_number_text(-50.0), "-50.0");
    EXPECT_EQ(json_number_text(2.5e-7), "2.5e-07");
}

TEST(ArgDecoding, AcceptedAndRejectedKinds) {
    struct Case {
        const char* json;
        char type;  // t text, f f64, i i64, u u32, b bool, a any
        bool ok;
    };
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
        boost::json::object obj;
        obj["k"] = boost::json::parse(c.json);
        obj["ignored"] = "extra keys are fine";
        const Args args("cmd", obj);
        bool ok = true;
        try {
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
            EXPECT_NE(std::string(e.what()).find("invalid args `k` for command `cmd`: invalid "), std::string::npos);
        }
        EXPECT_EQ(ok, c.ok) << c.json << " as " << c.type;
    }
    boost::json::object trade_log{{"limit", 50.0}};
    try {
        (void)Args("get_trade_log", trade_log).i64("limit");
        FAIL();
    } catch (const ArgError& e) {
        EXPECT_STREQ(e.what(),
                     "invalid args `limit` for command `get_trade_log`: invalid type: floating point `50.0`, expected i64");
    }
}

TEST(ContentSecurityPolicy, ScriptHashesJoinTheScriptDirective) {
    const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src 'self'";
    EXPECT_EQ(csp_with_script_sources(policy, {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; img-src 'self'");
    EXPECT_EQ(csp_with_script_sources(policy, {}), policy);
    EXPECT_EQ(csp_with_script_sources("default-src 'self'", {"'sha256-a'"}), "default-src 'self'; script-src 'sha256-a'");
}

TEST(BridgeMessage, ParsesOnlyWellFormedCalls) {
    const auto ok = parse_bridge_message(R"({"id":3,"cmd":"get_config","args":{"a":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, "get_config");
    EXPECT_EQ(ok->args.at("a").as_int64(), 1);
    EXPECT_TRUE(parse_bridge_message(R"({"cmd":"get_config"})"));
    for (const char* bad : {"", "[]", "{}", R"({"cmd":5})", R"({"cmd":""})", R"({"cmd":"x","args":[1]})", "{\"cmd\":"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }
    EXPECT_TRUE(is_own_origin("velmora://localhost/index.html"));
    for (const char* uri : {"velmora://localhost.evil/", "velmora://other/index.html", "https://localhost/",
                            "file:///index.html", "velmora://localhost"}) {
        EXPECT_FALSE(is_own_origin(uri)) << uri;
    }
}

TEST(Brotli, CorruptStreamsAreAbsent) {
    const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage));
    // A valid empty stream (0x3b) followed by a trailing byte is corrupt too.
    const unsigned char empty[] = {0x3b};
    EXPECT_EQ(brotli_decompress(empty, 1), std::optional<std::string>(""));
    const unsigned char trailing[] = {0x3b, 0x00};
    EXPECT_FALSE(brotli_decompress(trailing, 2));
}
