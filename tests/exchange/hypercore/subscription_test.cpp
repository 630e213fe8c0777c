// Subscriptions and client messages: golden texts, reading them back, display and debug forms,
// equality and hashing.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "exchange/hypercore/types/outgoing.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using quandrel::eth::Address;
using quandrel::hypercore::types::Outgoing;
using quandrel::hypercore::types::Subscription;
using test_support::outcome;
using test_support::read_both;

namespace {

// An address whose EIP-55 form mixes the letter case.
const Address kUser = *Address::from_hex("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
// The wire text and the debug form write the address in lower case, as here; the display form uses
// the mixed-case spelling below.
constexpr const char* kLower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
constexpr const char* kChecksum = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// One subscription with the three texts it must produce. They are kept apart because they differ
// in more than layout: the letter case of addresses, the escaping of strings and the way a missing
// dex is shown.
struct Golden {
    Subscription sub;
    std::string json;     // the subscription object
    std::string display;
    std::string debug;
};

// Each call builds the whole list anew, which the hashing test uses to compare values made
// separately. That test also puts all of them in one set, so no two entries may be equal. AllMids
// stands here three times, with no dex, an empty one and one holding a quote: a missing dex leaves
// the key out, while an empty one is written as "".
std::vector<Golden> goldens() {
    const std::string lo = kLower, cs = kChecksum;
    return {
        {Subscription::Bbo{"BTC"}, R"({"type":"bbo","coin":"BTC"})", "bbo(BTC)", R"(Bbo { coin: "BTC" })"},
        {Subscription::Trades{"HYPE"}, R"({"type":"trades","coin":"HYPE"})", "trades(HYPE)",
         R"(Trades { coin: "HYPE" })"},
        {Subscription::L2Book{"@107"}, R"({"type":"l2Book","coin":"@107"})", "l2Book(@107)",
         R"(L2Book { coin: "@107" })"},
        {Subscription::Candle{"HYPE", "1m"}, R"({"type":"candle","coin":"HYPE","interval":"1m"})", "candle(HYPE@1m)",
         R"(Candle { coin: "HYPE", interval: "1m" })"},
        {Subscription::AllMids{}, R"({"type":"allMids"})", "allMids(None)", "AllMids { dex: None }"},
        {Subscription::AllMids{""}, R"({"type":"allMids","dex":""})", R"(allMids(Some("")))",
         R"(AllMids { dex: Some("") })"},
        {Subscription::AllMids{"x\"y"}, R"({"type":"allMids","dex":"x\"y"})", R"(allMids(Some("x\"y")))",
         R"(AllMids { dex: Some("x\"y") })"},
        {Subscription::OrderUpdates{kUser}, R"({"type":"orderUpdates","user":")" + lo + "\"}", "orderUpdates(" + cs + ")",
         "OrderUpdates { user: " + lo + " }"},
        {Subscription::UserFills{kUser}, R"({"type":"userFills","user":")" + lo + "\"}", "userFills(" + cs + ")",
         "UserFills { user: " + lo + " }"},
        {Subscription::UserEvents{kUser}, R"({"type":"userEvents","user":")" + lo + "\"}", "userEvents(" + cs + ")",
         "UserEvents { user: " + lo + " }"},
        {Subscription::UserTwapSliceFills{kUser}, R"({"type":"userTwapSliceFills","user":")" + lo + "\"}",
         "userTwapSliceFills(" + cs + ")", "UserTwapSliceFills { user: " + lo + " }"},
        {Subscription::UserTwapHistory{kUser}, R"({"type":"userTwapHistory","user":")" + lo + "\"}",
         "userTwapHistory(" + cs + ")", "UserTwapHistory { user: " + lo + " }"},
        {Subscription::ActiveAssetCtx{"HYPE"}, R"({"type":"activeAssetCtx","coin":"HYPE"})", "activeAssetCtx(HYPE)",
         R"(ActiveAssetCtx { coin: "HYPE" })"},
        {Subscription::ActiveAssetData{kUser, "BTC"},
         R"({"type":"activeAssetData","user":")" + lo + R"(","coin":"BTC"})", "activeAssetData(" + cs + ",BTC)",
         "ActiveAssetData { user: " + lo + R"(, coin: "BTC" })"},
        {Subscription::WebData2{kUser, std::nullopt}, R"({"type":"webData2","user":")" + lo + "\"}",
         "webData2(" + cs + ",None)", "WebData2 { user: " + lo + ", dex: None }"},
        {Subscription::WebData2{kUser, "abc"}, R"({"type":"webData2","user":")" + lo + R"(","dex":"abc"})",
         "webData2(" + cs + R"(,Some("abc")))", "WebData2 { user: " + lo + R"(, dex: Some("abc") })"},
    };
}

TEST(Subscription, GoldenTextsFormsAndReadingBack) {
    for (const auto& g : goldens()) {
        // The subscription object must be the same under both methods, so one golden text serves
        // for subscribing and unsubscribing.
        for (const auto& msg : {Outgoing{Outgoing::Subscribe{g.sub}}, Outgoing{Outgoing::Unsubscribe{g.sub}}}) {
            const std::string text = to_json(msg);
            // The method name is taken from the message itself; the AllMids check after the loop
            // compares a subscribe message with a fully written-out text.
            EXPECT_EQ(text, R"({"method":")" + std::string(msg.method_name()) + R"(","subscription":)" + g.json + "}");
            auto back = read_both<Outgoing>(text);
            ASSERT_TRUE(back.text.ok()) << text << ": " << outcome(back.text);
            ASSERT_TRUE(back.buffered.ok()) << text;
            // Equality after the round trip also shows that a missing dex and an empty one stay
            // different on the wire.
            EXPECT_EQ(*back.text, msg) << text;
            EXPECT_EQ(*back.buffered, msg) << text;
        }
        EXPECT_EQ(g.sub.to_string(), g.display);
        EXPECT_EQ(fmt::format("{}", g.sub), g.display);
        EXPECT_EQ(g.sub.debug_string(), g.debug);
    }
    EXPECT_EQ(to_json(Outgoing{Outgoing::Ping{}}), R"({"method":"ping"})");
    EXPECT_EQ(to_json(Outgoing{Outgoing::Pong{}}), R"({"method":"pong"})");
    EXPECT_EQ(to_json(Outgoing{Outgoing::Subscribe{Subscription::AllMids{}}}),
              R"({"method":"subscribe","subscription":{"type":"allMids"}})");
    // Control characters and non-ASCII text on the wire and in the forms.
    const Subscription odd = Subscription::Trades{"a\\b\n\x01\xc3\xa9"};
    EXPECT_EQ(to_json(Outgoing{Outgoing::Subscribe{odd}}),
              "{\"method\":\"subscribe\",\"subscription\":{\"type\":\"trades\",\"coin\":\"a\\\\b\\n\\u0001\xc3\xa9\"}}");
    // The display form puts the coin in raw, control characters included, so it can break a line
    // where it is printed.
    EXPECT_EQ(odd.to_string(), "trades(a\\b\n\x01\xc3\xa9)");
    EXPECT_EQ(odd.debug_string(), "Trades { coin: \"a\\\\b\\n\\u{1}\xc3\xa9\" }");
}

TEST(Subscription, EqualityAndHashing) {
    std::unordered_set<Subscription> set;
    // A successful insert means nothing equal was in the set yet, so this loop proves that all the
    // entries differ from one another.
    for (const auto& g : goldens()) EXPECT_TRUE(set.insert(g.sub).second) << g.display;
    for (const auto& g : goldens()) {
        Subscription again = g.sub;  // a separately built copy
        EXPECT_EQ(again, g.sub);
        // Equal values must hash alike, or the set could look in the wrong bucket and take the
        // same subscription twice.
        EXPECT_EQ(std::hash<Subscription>{}(again), std::hash<Subscription>{}(g.sub));
        EXPECT_FALSE(set.insert(again).second) << g.display;
    }
    // Pairs that differ in just one respect: the interval, a missing against an empty dex, the
    // kind with the same coin, the letter case of the coin, and the kind with the same user. Both
    // the kind and its fields therefore have to count in the comparison.
    EXPECT_NE(Subscription(Subscription::Candle{"HYPE", "1m"}), Subscription(Subscription::Candle{"HYPE", "5m"}));
    EXPECT_NE(Subscription(Subscription::AllMids{}), Subscription(Subscription::AllMids{""}));
    EXPECT_NE(Subscription(Subscription::Trades{"HYPE"}), Subscription(Subscription::Bbo{"HYPE"}));
    EXPECT_NE(Subscription(Subscription::Trades{"HYPE"}), Subscription(Subscription::Trades{"hype"}));
    EXPECT_NE(Subscription(Subscription::UserFills{kUser}), Subscription(Subscription::UserEvents{kUser}));
}

TEST(Subscription, ReadingRules) {
    const std::string lo = kLower;
    // Drops the "0x" first, so the cases can try the digits both without a prefix and with a
    // lower-case one put back.
    std::string upper = lo.substr(2);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The type may also be a number, the position in the list of names: 3 is candle, and 13 is one
    // past the last. In an array the type comes first and the fields follow by position; length
    // errors count only those fields, so ["candle","HYPE"] has length 1. An object may leave out
    // dex, but an array must hold a null in its place. Unknown keys are passed over, while a
    // repeated one is an error.
    const struct {
        std::string sub;  // the subscription value inside a subscribe message
        std::string outcome;
        // The value expected from a successful read; left empty for the cases that must fail.
        std::optional<Subscription> want;
    } cases[] = {
        {R"({"coin":"HYPE","type":"trades","nSigFigs":5})", "ok", Subscription::Trades{"HYPE"}},
        {R"({"type":"userFills","user":")" + upper + R"(","aggregateByTime":false})", "ok",
         Subscription::UserFills{kUser}},
        {R"({"type":"userFills","user":"0x)" + upper + "\"}", "ok", Subscription::UserFills{kUser}},
        {R"({"type":"userFills","user":")" + std::string(kChecksum) + "\"}", "ok", Subscription::UserFills{kUser}},
        {R"({"type":"allMids","dex":null})", "ok", Subscription::AllMids{}},
        {R"({"type":"allMids"})", "ok", Subscription::AllMids{}},
        {R"({"type":3,"coin":"HYPE","interval":"1m"})", "ok", Subscription::Candle{"HYPE", "1m"}},
        {R"(["candle","HYPE","1M"])", "ok", Subscription::Candle{"HYPE", "1M"}},
        {R"(["allMids",null])", "ok", Subscription::AllMids{}},
        {R"(["webData2",")" + lo + R"(","d"])", "ok", Subscription::WebData2{kUser, "d"}},
        {R"({"type":"trades","type":"trades","coin":"HYPE"})", "duplicate field `type`", {}},
        {R"({"type":"trades","coin":"A","coin":"B"})", "duplicate field `coin`", {}},
        {R"({"type":"Trades","coin":"HYPE"})",
         "unknown variant `Trades`, expected one of `bbo`, `trades`, `l2Book`, `candle`, `allMids`, `orderUpdates`, "
         "`userFills`, `userEvents`, `userTwapSliceFills`, `userTwapHistory`, `activeAssetCtx`, `activeAssetData`, "
         "`webData2`",
         {}},
        {R"({"type":13,"coin":"HYPE"})", "invalid value: integer `13`, expected variant index 0 <= i < 13", {}},
        {R"({"coin":"HYPE"})", "missing field `type`", {}},
        {R"({"type":"candle","coin":"HYPE"})", "missing field `interval`", {}},
        {R"({"type":"activeAssetData"})", "missing field `user`", {}},
        {R"({"type":"trades","coin":5})", "invalid type: integer `5`, expected a string", {}},
        {R"({"type":"userFills","user":"0x12"})",
         "invalid value: string \"0x12\", expected a 20-byte address as 40 hex digits", {}},
        {"[]", "missing field `type`", {}},
        {R"(["candle","HYPE"])", "invalid length 1, expected struct variant Subscription::Candle with 2 elements", {}},
        {R"(["trades"])", "invalid length 0, expected struct variant Subscription::Trades with 1 element", {}},
        {R"(["allMids"])", "invalid length 0, expected struct variant Subscription::AllMids with 1 element", {}},
        {R"("trades")", "invalid type: string \"trades\", expected internally tagged enum Subscription", {}},
    };
    for (const auto& c : cases) {
        // The subscription is read inside a whole message, so its errors also have to pass through
        // the outer enum unchanged.
        const std::string text = R"({"method":"subscribe","subscription":)" + c.sub + "}";
        auto r = read_both<Outgoing>(text);
        EXPECT_EQ(outcome(r.text), c.outcome) << text;
        EXPECT_EQ(outcome(r.buffered), c.outcome) << text;
        // A failed read is already reported by the checks above; testing for success again keeps
        // the next line from taking a value out of an error.
        if (c.want && r.text.ok()) {
            EXPECT_EQ(*r.text, Outgoing(Outgoing::Subscribe{*c.want})) << text;
        }
    }
}

TEST(Outgoing, ReadingRules) {
    // Extra data is treated differently by form: an object may carry unknown keys, as with "time"
    // beside ping, but ["ping",1] is refused because a ping has no fields to take the element. The
    // key order is free, so a subscription may stand before the method that says how to read it.
    const struct {
        std::string text;
        // The two ways part on a numeric method. The text reader takes only a name, while the
        // buffered one takes a position from 0 to 3, so 2 is read there and 4 is out of range.
        std::string text_road;
        std::string buffered;  // empty: as on the text
    } cases[] = {
        {R"({"method":"ping","time":1})", "ok", ""},
        {R"({"method":"pong"})", "ok", ""},
        {R"(["ping"])", "ok", ""},
        {R"({"subscription":{"type":"trades","coin":"SOL"},"method":"subscribe"})", "ok", ""},
        {R"({"method":"unsubscribe","subscription":{"type":"trades","coin":"SOL"},"id":7})", "ok", ""},
        {R"(["subscribe",{"type":"trades","coin":"SOL"}])", "ok", ""},
        {R"({"method":"subscribe"})", "missing field `subscription`", ""},
        {R"({"method":"subscribe","subscription":{"type":"bbo","coin":"A"},"subscription":{"type":"bbo","coin":"A"}})",
         "duplicate field `subscription`", ""},
        {R"({"method":"ping","method":"ping"})", "duplicate field `method`", ""},
        {R"({"time":1})", "missing field `method`", ""},
        {"[]", "missing field `method`", ""},
        {R"({"method":"PING"})", "unknown variant `PING`, expected one of `subscribe`, `unsubscribe`, `ping`, `pong`", ""},
        {R"({"method":2})", "invalid type: integer `2`, expected variant identifier", "ok"},
        {R"({"method":4})", "invalid type: integer `4`, expected variant identifier",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"(["subscribe"])", "invalid length 0, expected struct variant Outgoing::Subscribe with 1 element", ""},
        {R"(["unsubscribe"])", "invalid length 0, expected struct variant Outgoing::Unsubscribe with 1 element", ""},
        {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence", ""},
        {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum Outgoing", ""},
        {"null", "invalid type: null, expected internally tagged enum Outgoing", ""},
    };
    for (const auto& c : cases) {
        auto r = read_both<Outgoing>(c.text);
        EXPECT_EQ(outcome(r.text), c.text_road) << c.text;
        // An empty buffered entry falls back to the text outcome, so a case names a second result
        // only where the two differ.
        EXPECT_EQ(outcome(r.buffered), c.buffered.empty() ? c.text_road : c.buffered) << c.text;
    }
    // The table shows only that the number is accepted. This checks what it turns into: counting
    // subscribe as 0 and unsubscribe as 1, position 2 is ping.
    auto by_position = test_support::from_buffered<Outgoing>(R"({"method":2})");
    ASSERT_TRUE(by_position.ok());
    EXPECT_EQ(*by_position, Outgoing(Outgoing::Ping{}));
}

}  // namespace
