/*
 * Feeds websocket frames to `decode_incoming` and checks the decoded channel and payload, or the
 * exact error text. A frame can name its channel before or after its data: in the first case the
 * payload is read directly, in the second it is buffered until the channel is known, and many
 * checks run both ways to hold the two roads together. Shared fragments of JSON are spliced into
 * frames, so each must stay valid on its own. One table of sample payloads covers the channels,
 * another the malformed and borderline frames, and the remaining tests look at positions, nesting
 * depth and repeated members.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/json/value.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;
namespace json = quandrel::json;
using Channel = Incoming::Channel;
using roads::dec;

// The JSON quotes are part of the constant, so it can be spliced straight in after a colon.
const std::string kUser = R"("0x5e9ee1089755c3435139848e47e6635505d5a13a")";
// A complete fill object without a trailing comma, used alone in an array and as the `fill` member
// of a TWAP slice.
const std::string kFill =
    R"({"coin":"SUI","px":"1.3189","sz":"142.7","side":"A","time":1683245884863,"startPosition":"4623.5",)"
    R"("dir":"Close Long","closedPnl":"-0.25686","hash":"0x3d47","oid":189324432,"crossed":true,"fee":"0.0",)"
    R"("tid":1,"feeToken":"USDC"})";
// A valid trade. The frame table also places it before a broken one, so that the error there can
// only come from the second element.
const std::string kTrade =
    R"({"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe2","time":1781528065899,"tid":7})";

// "unknown variant `x`, expected one of `subscriptionResponse`, ..., `pong`"
std::string unknown_channel(const std::string& name) {
    // The expected list is built from the decoder's own name table, so a new channel lengthens the
    // message here without an edit to the test.
    std::string s = "unknown variant `" + name + "`, expected one of ";
    for (std::size_t i = 0; i < Incoming::kChannelCount; ++i)
        s += (i ? ", `" : "`") + std::string(Incoming::kChannelNames[i]) + "`";
    return s;
}

// Folds both results into one string for the tables: a pong frame gives "pong", a failed one its
// message without line and column. The position is left out so that rows need not count
// characters.
std::string outcome(const std::string& frame) {
    auto r = decode_incoming(frame);
    return r.ok() ? std::string(r->channel_name()) : r.error().message;
}

// The payload is the raw text that goes after `"data":`, without the frame around it.
struct Sample {
    Channel channel;
    std::string payload;
};

// One payload of every channel.
const std::vector<Sample>& samples() {
    // Built on the first call, from inside a test, when the string constants above already exist.
    // The payloads mix accepted spellings on purpose of coverage: a null side in `bbo`, a book
    // level as object and as array, a mid price as string and as number.
    static const std::vector<Sample> s = {
        {Channel::SubscriptionResponse, R"({"method":"subscribe","subscription":{"type":"trades","coin":"SOL"}})"},
        {Channel::Bbo, R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"2","n":3},null]})"},
        {Channel::L2Book, R"({"coin":"BTC","time":1,"levels":[[{"px":"1","sz":"2","n":3}],[["2","1",1]]]})"},
        {Channel::Candle, R"({"t":1,"T":2,"s":"BTC","i":"1m","o":"1","h":"2","l":"0.5","c":"1.5","v":"10","n":4})"},
        {Channel::AllMids, R"({"mids":{"BTC":"1","ETH":2.5},"dex":null})"},
        {Channel::Trades, "[" + kTrade + "," + kTrade + "]"},
        {Channel::OrderUpdates,
         R"([{"order":{"coin":"BTC","side":"B","limitPx":"95000.0","sz":"0.05","oid":5,"timestamp":1,"origSz":"0.1"},)"
         R"("status":"open","statusTimestamp":2}])"},
        {Channel::UserFills, R"({"user":)" + kUser + R"(,"fills":[)" + kFill + "]}"},
        {Channel::UserEvents, R"({"fills":[)" + kFill + "]}"},
        {Channel::UserTwapSliceFills, R"({"user":)" + kUser + R"(,"twapSliceFills":[{"fill":)" + kFill +
                                          R"(,"twapId":3}]})"},
        {Channel::UserTwapHistory, R"({"isSnapshot":true,"user":)" + kUser + "}"},
        {Channel::ActiveAssetCtx, R"({"coin":"BTC","ctx":{"funding":"0.0001","openInterest":"5","premium":"0",)"
                                  R"("prevDayPx":"1","dayNtlVlm":"2"}})"},
        {Channel::ActiveAssetData, R"({"user":)" + kUser + R"(,"coin":"BTC","leverage":{"type":"cross","value":3}})"},
        {Channel::WebData2, R"({"serverTime":5,"dex":"d","meta":{"universe":[]}})"},
        {Channel::Ping, "null"},
        {Channel::Pong, "null"},
    };
    return s;
}

// Uses the enumerator as an index, so the order of `Channel` and of `kChannelNames` must stay the
// same.
std::string name_of(Channel c) { return std::string(Incoming::kChannelNames[static_cast<std::size_t>(c)]); }

TEST(Incoming, EveryChannelDecodesAlikeInEitherKeyOrderAndAsArray) {
    // A channel added to the decoder without a sample here fails at once, instead of being
    // silently left out of the loop.
    ASSERT_EQ(samples().size(), Incoming::kChannelCount);
    for (const Sample& s : samples()) {
        const std::string name = name_of(s.channel);
        SCOPED_TRACE(name);
        const std::string channel_first = R"({"channel":")" + name + R"(","data":)" + s.payload + "}";
        // With the data first, the payload's type is not yet known when it is met, which sends it
        // down the buffered road.
        const std::string data_first = R"({"data":)" + s.payload + R"(,"channel":")" + name + R"("})";
        // Unknown members before, between and after the two known ones must be skipped without
        // changing the result.
        const std::string with_others = R"({"x":[1,{"y":null}],"data":)" + s.payload + R"(,"z":{},"channel":")" +
                                        name + R"(","w":"end"})";
        // The array form goes by position: the channel name first, then the payload.
        const std::string as_array = R"([")" + name + R"(",)" + s.payload + "]";
        // This result is the yardstick; the other spellings are compared with it and not with
        // hand-written values.
        auto a = decode_incoming(channel_first);
        ASSERT_TRUE(a.ok()) << a.error().to_string();
        EXPECT_EQ(a->channel(), s.channel);
        for (const std::string& other : {data_first, with_others, as_array, " \n\t" + channel_first + " \r\n"}) {
            auto b = decode_incoming(other);
            ASSERT_TRUE(b.ok()) << other << ": " << b.error().to_string();
            // Compares whole decoded messages, so a payload field that differs between the roads
            // is caught, not just a wrong channel.
            EXPECT_EQ(*a, *b) << other;
        }
    }
}

TEST(Incoming, FrameTable) {
    struct Case {
        std::string frame;
        std::string result;  // the channel name, or the error message
    };
    // A minimal good frame, used below with whitespace, stray text and a second copy of itself
    // behind it.
    const std::string trades = R"({"channel":"trades","data":[]})";
    // Where a fault can show on both roads, it is listed with the channel first and with the data
    // first, and both rows expect the same message. A row whose result is a bare channel name
    // expects the frame to decode.
    const Case cases[] = {
        // ping and pong carry no payload; a given one must be null.
        {R"({"channel":"pong"})", "pong"},
        {R"({"channel":"pong","data":null})", "pong"},
        {R"({"data":null,"channel":"pong"})", "pong"},
        {R"({"channel":"pong","data":{}})", "invalid type: map, expected unit variant Incoming::Pong"},
        {R"({"data":{},"channel":"pong"})", "invalid type: map, expected unit variant Incoming::Pong"},
        {R"({"channel":"ping","data":1})", "invalid type: integer `1`, expected unit variant Incoming::Ping"},
        {R"({"channel":{"pong":null}})", "pong"},
        {R"(["ping",null])", "ping"},
        {R"(["ping"])", "invalid length 1, expected adjacently tagged enum Incoming"},
        {R"(["ping",{}])", "invalid type: map, expected unit variant Incoming::Ping"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Incoming"},
        {R"(["ping",null,null])", "trailing characters"},
        {R"([1,null])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["Trades",[]])", unknown_channel("Trades")},
        // Missing and repeated members.
        {R"({"channel":"trades"})", "missing field `data`"},
        {R"({"data":[]})", "missing field `channel`"},
        {R"({})", "missing field `channel`"},
        {R"({"other":1})", "missing field `channel`"},
        {R"({"channel":"trades","data":[],"channel":"trades"})", "duplicate field `channel`"},
        {R"({"channel":"trades","channel":"trades","data":[]})", "duplicate field `channel`"},
        {R"({"data":[],"channel":"trades","channel":"trades"})", "duplicate field `channel`"},
        {R"({"channel":"trades","data":[],"data":[]})", "duplicate field `data`"},
        {R"({"data":[],"data":[],"channel":"trades"})", "duplicate field `data`"},
        {R"({"data":[],"channel":"trades","data":[]})", "duplicate field `data`"},
        // Channel names are exact; an unknown one fails at once, whatever follows.
        {R"({"channel":"Trades","data":[]})", unknown_channel("Trades")},
        {R"({"data":[],"channel":"Trades"})", unknown_channel("Trades")},
        {R"({"channel":"user","data":[}})", unknown_channel("user")},
        {R"({"channel":"post","data":{"id":1}})", unknown_channel("post")},
        {R"({"channel":5,"data":[]})", "expected value"},
        {R"({"channel":null,"data":[]})", "expected value"},
        // The frame is one object or array with only whitespace around it.
        {R"("trades")", "invalid type: string \"trades\", expected adjacently tagged enum Incoming"},
        {"12", "invalid type: integer `12`, expected adjacently tagged enum Incoming"},
        {"true", "invalid type: boolean `true`, expected adjacently tagged enum Incoming"},
        {"null", "invalid type: null, expected adjacently tagged enum Incoming"},
        {trades + " \n", "trades"},
        {trades + " x", "trailing characters"},
        {trades + trades, "trailing characters"},
        {"", "EOF while parsing a value"},
        {"Websocket connection established.", "expected value"},
        // allMids
        {R"({"channel":"allMids","data":[{}]})", "invalid type: sequence, expected struct variant Incoming::AllMids"},
        {R"({"channel":"allMids","data":{"dex":"x"}})", "missing field `mids`"},
        {R"({"channel":"allMids","data":{"mids":{},"mids":{}}})", "duplicate field `mids`"},
        {R"({"channel":"allMids","data":{"mids":{"BTC":"x"}}})",
         "invalid value: string \"x\", expected a Decimal type representing a fixed-point number"},
        // userFills
        {R"({"channel":"userFills","data":{"isSnapshot":null,"user":)" + kUser + R"(,"fills":[]}})",
         "invalid type: null, expected a boolean"},
        {R"({"channel":"userFills","data":{"isSnapshot":true}})", "missing field `user`"},
        {R"({"channel":"userFills","data":[]})", "invalid type: sequence, expected struct variant Incoming::UserFills"},
        // activeAssetCtx
        {R"({"channel":"activeAssetCtx","data":{"coin":"BTC"}})", "missing field `ctx`"},
        {R"({"channel":"activeAssetCtx","data":"x"})",
         "invalid type: string \"x\", expected struct variant Incoming::ActiveAssetCtx"},
        // webData2
        {R"({"channel":"webData2","data":{"dex":"a","dex":"b"}})", "duplicate field `dex`"},
        {R"({"channel":"webData2","data":[]})", "invalid type: sequence, expected struct variant Incoming::WebData2"},
        // Payload errors pass through unchanged.
        {R"({"channel":"trades","data":[)" + kTrade + R"(,{"coin":"BTC"}]})", "missing field `side`"},
        {R"({"data":[)" + kTrade + R"(,{"coin":"BTC"}],"channel":"trades"})", "missing field `side`"},
        // A userEvents payload only fails when it is no JSON.
        {R"({"channel":"userEvents","data":{"fills":1}})", "userEvents"},
        {R"({"channel":"userEvents","data":{"fills":]}})", "expected value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        // Does not stop at a mismatch, so one run reports all rows that differ.
        EXPECT_EQ(outcome(c.frame), c.result);
    }
}

TEST(Incoming, ErrorsCarryTheirPosition) {
    auto r = decode_incoming("{\"channel\":\"trades\",\n\"data\":[{\"coin\":1}]}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "invalid type: integer `1`, expected a string at line 2 column 17");
}

TEST(Incoming, NestingIsLimited) {
    // 200 nested arrays, properly closed, so that depth is the only thing wrong with the text.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // One frame per way of reading: unknown webData2 members, a payload buffered before its
    // channel is known, and userEvents, which tolerates a wrong shape but not excessive depth.
    for (const std::string& frame : {R"({"channel":"webData2","data":{"a":)" + deep + "}}",
                                     R"({"data":)" + deep + R"(,"channel":"trades"})",
                                     R"({"channel":"userEvents","data":)" + deep + "}"}) {
        auto r = decode_incoming(frame);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "recursion limit exceeded");
    }
    // Skipped members are walked without recursion and still checked.
    EXPECT_TRUE(decode_incoming(R"({"x":)" + deep + R"(,"channel":"pong"})").ok());
}

TEST(Incoming, OwnKinds) {
    auto mids = decode_incoming(R"({"channel":"allMids","data":{"mids":{"BTC":"1","ETH":2,"BTC":"3.5"}}})");
    ASSERT_TRUE(mids.ok());
    // `std::get` throws if the payload holds another kind. The reference points into `mids`, which
    // has to stay alive while it is used.
    const auto& m = std::get<Incoming::AllMids>(mids->payload);
    EXPECT_FALSE(m.dex);
    // Two and not three, as the second BTC replaces the first instead of adding an entry.
    ASSERT_EQ(m.mids.size(), 2u);
    EXPECT_EQ(m.mids.at("BTC"), dec("3.5"));  // a repeated coin keeps its last price
    EXPECT_EQ(m.mids.at("ETH"), dec("2"));
    auto empty = decode_incoming(R"({"data":{"mids":{}},"channel":"allMids"})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(std::get<Incoming::AllMids>(empty->payload).mids.empty());
    // The same on the buffered road.
    auto buffered = decode_incoming(R"({"data":{"mids":{"BTC":"1","BTC":"3.5"},"dex":"x"},"channel":"allMids"})");
    ASSERT_TRUE(buffered.ok());
    EXPECT_EQ(std::get<Incoming::AllMids>(buffered->payload).mids.at("BTC"), dec("3.5"));
    EXPECT_EQ(std::get<Incoming::AllMids>(buffered->payload).dex, "x");

    auto fills = decode_incoming(R"({"channel":"userFills","data":{"user":)" + kUser + R"(,"fills":[]}})");
    ASSERT_TRUE(fills.ok());
    // An absent `isSnapshot` is accepted and tests false, whereas the frame table shows that an
    // explicit null is refused.
    EXPECT_FALSE(std::get<Incoming::UserFills>(fills->payload).is_snapshot);

    auto only_dex = decode_incoming(R"({"channel":"webData2","data":{"dex":"d"}})");
    ASSERT_TRUE(only_dex.ok());
    EXPECT_EQ(std::get<Incoming::WebData2>(only_dex->payload).dex, "d");
    // `dex` goes to its own field and is not repeated in `extra`, which is then an empty object
    // rather than null.
    EXPECT_EQ(std::get<Incoming::WebData2>(only_dex->payload).extra, json::Value(json::Object{}));

    for (const std::string& frame :
         {std::string(R"({"channel":"webData2","data":{"a":1,"b":[true],"a":{"c":null}}})"),
          std::string(R"({"data":{"a":1,"b":[true],"a":{"c":null}},"channel":"webData2"})")}) {
        auto w = decode_incoming(frame);
        ASSERT_TRUE(w.ok()) << w.error().to_string();
        const auto& wd = std::get<Incoming::WebData2>(w->payload);
        EXPECT_FALSE(wd.dex);
        // The repeated "a" takes its last value but keeps its first place, so it is still written
        // before "b".
        EXPECT_EQ(wd.extra.to_json(), R"({"a":{"c":null},"b":[true]})");
    }

    // Many members (past the few that are searched in turn), each repeated later with its last
    // value kept at its first place, on both roads.
    std::string members, expected;
    for (int i = 0; i < 80; ++i) {
        members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        // Multiples of three expect their later value: k0 gives 1000 and k3 gives 1003, while k1
        // stays 1.
        expected += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i % 3 == 0 ? 1000 + i : i);
    }
    // Repeats k0, k3 and so on up to k78 behind the first 80 members. Each piece starts with a
    // comma because `members` is already filled.
    for (int i = 0; i < 80; i += 3) members += ",\"k" + std::to_string(i) + "\":" + std::to_string(1000 + i);
    for (const std::string& frame : {R"({"channel":"webData2","data":{)" + members + R"(,"dex":"x"}})",
                                     R"({"data":{)" + members + R"(,"dex":"x"},"channel":"webData2"})"}) {
        auto w = decode_incoming(frame);
        ASSERT_TRUE(w.ok()) << w.error().to_string();
        const auto& wd = std::get<Incoming::WebData2>(w->payload);
        EXPECT_EQ(wd.dex, "x");
        // The comparison is on text, so it checks the order of the 80 members as well as their
        // values, and that the trailing `dex` stayed out.
        EXPECT_EQ(wd.extra.to_json(), "{" + expected + "}");
    }
}

TEST(Incoming, BufferedPayloadAcceptsEmptyObjectForUnitValues) {
    // Read from the buffered copy, {} stands for the null of a one-key enumeration object.
    const std::string trade = R"({"coin":"BTC","side":{"B":{}},"px":"1","sz":"1","hash":"h","time":1,"tid":1})";
    EXPECT_EQ(outcome(R"({"data":[)" + trade + R"(],"channel":"trades"})"), "trades");
    // Read directly, the same trade is refused, because the empty object is a map where null is
    // required. This is a difference between the two roads that the test holds in place.
    EXPECT_EQ(outcome(R"({"channel":"trades","data":[)" + trade + "]}"), "invalid type: map, expected unit");
}

}  // namespace
