// The server examples of the exchange's WebSocket documentation and of recorded sessions, with the
// "... N more" placeholders of shortened arrays removed. Each decodes to its channel, or fails with
// the unknown-channel error when its channel is one the client does not know. The userFills example
// is built from old REST data whose fills lack `tid` and `feeToken`, which a fill requires.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/hypercore/types/l2_book.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;
using roads::dec;

// One row of the table. The outcome column serves both results, so a row does not say outright
// whether success or failure is wanted. A frame that decodes where an error is expected still
// fails the test, because its channel name cannot equal an error text, and the reverse holds as
// well.
struct Example {
    const char* name;
    std::string frame;
    std::string outcome;  // the channel name, or the start of the error message
};

// The order of the rows matters: the Values test picks rows by position, 5 for l2Book, 10 for
// activeAssetCtx and 11 for the recorded user event, so a row put in front of these changes what
// it reads. The last row fails although its channel is a known one, as the first row shows; the
// error there names the subscription type inside the data, spotState.
const Example kExamples[] = {
    {"subscriptionResponse", R"json({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":"SOL"}}})json", "subscriptionResponse"},
    {"pong", R"json({"channel":"pong"})json", "pong"},
    {"post_info_response", R"json({"channel":"post","data":{"id":123,"response":{"type":"info","payload":{"type":"l2Book","data":{"coin":"ETH","time":0,"levels":[[{"px":"3007.1","sz":"2.7954","n":1}],[{"px":"3040.1","sz":"3.9499","n":1}]]}}}}})json", "unknown variant `post`"},
    {"post_action_response_resting", R"json({"channel":"post","data":{"id":256,"response":{"type":"action","payload":{"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":88383}}]}}}}}})json", "unknown variant `post`"},
    {"post_error", R"json({"channel":"post","data":{"id":7,"response":{"type":"error","payload":"<String mirroring HTTP status and description>"}}})json", "unknown variant `post`"},
    {"l2Book", R"json({"channel":"l2Book","data":{"coin":"DYDX","levels":[[{"n":1,"px":"2.111","sz":"134.4"},{"n":1,"px":"2.1105","sz":"141.1"},{"n":1,"px":"2.1104","sz":"125.8"}],[{"n":2,"px":"2.1124","sz":"352.3"},{"n":2,"px":"2.1125","sz":"364.9"},{"n":2,"px":"2.1128","sz":"3798.0"}]],"time":1689630203930}})json", "l2Book"},
    {"allMids", R"json({"channel":"allMids","data":{"mids":{"APE":"1.96595","APT":"7.7731","ARB":"1.28895","ATOM":"9.3384","AVAX":"14.1705","BCH":"240.525"}}})json", "allMids"},
    {"trades", R"json({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":1781528065899,"tid":745210434703679,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]}]})json", "trades"},
    {"bbo", R"json({"channel":"bbo","data":{"coin":"BTC","time":1793945698191,"bbo":[{"px":"75452.0","sz":"21.7361","n":74},{"px":"75453.0","sz":"2.71732","n":4}]}})json", "bbo"},
    {"candle", R"json({"channel":"candle","data":{"t":1795656840000,"T":1795656899999,"s":"BTC","i":"1m","o":"60705.0","c":"60702.0","h":"60728.0","l":"60663.0","v":"23.64217","n":284}})json", "candle"},
    {"activeAssetCtx", R"json({"channel":"activeAssetCtx","data":{"coin":"BTC","ctx":{"dayNtlVlm":"1234567890.1234567890123456789","prevDayPx":"49000.12345678901234567890123","markPx":"50000.12345678901234567890123","midPx":"50001.12345678901234567890123","impactPxs":["50002.12345678901234567890123","50003.12345678901234567890123"],"dayBaseVlm":"12345.12345678901234567890123","funding":"-0.0000000000000000000000000001","openInterest":"9007199254740993.01","oraclePx":"50004.12345678901234567890123","premium":"0.0000000000000000000000000002"}}})json", "activeAssetCtx"},
    {"userEvents_fill_liquidation", R"json({"channel":"user","data":{"fills":[{"coin":"BTC","px":"66653.0","sz":"0.001","side":"A","time":1781528065899,"startPosition":"-0.0213","dir":"Open Short","closedPnl":"0.0","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","oid":55030848197,"crossed":false,"fee":"0.009997","tid":745210434703679,"cloid":"0xe8d5fd7ebbb4c3cff4d1803472a11463","liquidation":{"liquidatedUser":"0x360878d351f05975e25f1807a27895e1e5e004fb","markPx":"66607.0","method":"market"},"feeToken":"USDC","twapId":null}]}})json", "unknown variant `user`"},
    {"userFills", R"json({"channel":"userFills","data":{"isSnapshot":true,"user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","fills":[{"closedPnl":"-0.25686","coin":"SUI","crossed":true,"dir":"Close Long","fee":"0.0","hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,"px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863},{"closedPnl":"-14.771454","coin":"SUI","crossed":true,"dir":"Close Long","fee":"0.0","hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,"px":"1.3167","side":"A","startPosition":"4480.8","sz":"3749.1","time":1683245884863}]}})json", "missing field `tid`"},
    {"orderUpdates", R"json({"channel":"orderUpdates","data":[{"order":{"coin":"BTC","side":"B","limitPx":"95000.0","sz":"0.05","oid":55030848197,"timestamp":1769916000000,"origSz":"0.10","cloid":"0xaabbccdd00112233aabbccdd00112233"},"status":"open","statusTimestamp":1769916000000}]})json", "orderUpdates"},
    {"clearinghouseState.perp", R"json({"channel":"clearinghouseState","data":{"dex":"","user":"0x0000000000000000000000000000000000000001","clearinghouseState":{"assetPositions":[],"crossMarginSummary":{"accountValue":"1234.56","totalNtlPos":"250.12","totalRawUsd":"1229.34","totalMarginUsed":"78.9"},"crossMaintenanceMarginUsed":"12.34","withdrawable":"1155.66","time":1700000000123}}})json", "unknown variant `clearinghouseState`"},
    {"clearinghouseState.spot", R"json({"channel":"spotState","data":{"user":"0x0000000000000000000000000000000000000001","spotState":{"balances":[{"coin":"USDC","token":0,"total":"456.78","hold":"23.45","entryNtl":"0"},{"coin":"HYPE","token":150,"total":"6.54","hold":"1.23","entryNtl":"98.76"}]}}})json", "unknown variant `spotState`"},
    {"clearinghouseState.spot_subscription_response", R"json({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"spotState","user":"0x0000000000000000000000000000000000000001","ignorePortfolioMargin":false}}})json", "unknown variant `spotState`"},
};

// A bare book payload without the channel and data envelope, so it goes straight to the L2Book
// reader and not through decode_incoming. It has five levels a side, and its prices are written
// with two decimals so that trailing zeros occur.
const std::string kBookFixture = R"json({"coin":"BTC","levels":[[{"px":"98450.50","sz":"2.5","n":3},{"px":"98449.75","sz":"1.8","n":2},{"px":"98449.00","sz":"0.75","n":1},{"px":"98448.25","sz":"3.2","n":4},{"px":"98447.50","sz":"1.1","n":2}],[{"px":"98451.00","sz":"1.5","n":2},{"px":"98451.75","sz":"2.1","n":3},{"px":"98452.50","sz":"0.9","n":1},{"px":"98453.25","sz":"1.7","n":2},{"px":"98454.00","sz":"2.8","n":4}]],"time":1703875200000})json";

// Runs each row twice when it decodes: once as recorded and once with its top-level members in
// reverse order. SCOPED_TRACE adds the row's name to a failure, which the loop would otherwise
// hide. The EXPECT checks let the later rows run, while a failed ASSERT ends the whole test.
TEST(WsExamples, EveryServerExampleDecodesOrFailsAsExpected) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        auto r = decode_incoming(e.frame);
        if (r.ok()) {
            EXPECT_EQ(r->channel_name(), e.outcome);
        } else {
            // Only the start of the message is compared, cut to the length of the expected text,
            // so whatever follows the variant's name is not pinned here. A message shorter than
            // the expected text is kept whole by substr and then simply differs.
            EXPECT_EQ(r.error().message.substr(0, e.outcome.size()), e.outcome) << r.error().to_string();
        }
        // The payload read from a buffered copy gives the same.
        if (r.ok()) {
            auto v = quandrel::json::Value::parse(e.frame);
            ASSERT_TRUE(v.ok());
            quandrel::json::Object swapped;
            // Reversing the members puts data in front of channel, so the decoder meets the
            // payload before it knows which type to read it as and has to hold it back. The pong
            // frame has a single member and stays the same.
            for (auto it = v->as_object().rbegin(); it != v->as_object().rend(); ++it) swapped.push_back(*it);
            auto again = decode_incoming(quandrel::json::Value(swapped).to_json());
            ASSERT_TRUE(again.ok()) << again.error().to_string();
            // The order of the members must not influence the result, so the two decoded messages
            // have to be equal in channel and payload, not merely both succeed.
            EXPECT_EQ(*r, *again);
        }
    }
}

TEST(WsExamples, Values) {
    // Row 5 of the table is the l2Book example. The ASSERT after it has to come before the payload
    // is touched, since a failed result holds no message to look into.
    auto book = decode_incoming(kExamples[5].frame);
    ASSERT_TRUE(book.ok());
    // std::get throws std::bad_variant_access when the payload holds another type, so a frame
    // decoded to the wrong channel ends the test here.
    const auto& b = std::get<L2Book>(book->payload);
    EXPECT_EQ(b.coin, "DYDX");
    ASSERT_EQ(b.bids().size(), 3u);
    // The first array of levels holds the bids and the second the asks. The third ask has size
    // 3798.0 while the third bid has 125.8, so swapped sides would show.
    EXPECT_EQ(b.asks()[2].sz, dec("3798.0"));

    L2Book fixture = roads::read<L2Book>(kBookFixture);
    // The text has a trailing zero and the expected value has none, so this passes only if prices
    // are compared by value and not by their spelling.
    EXPECT_EQ(fixture.bids()[0].px, dec("98450.5"));  // "98450.50"
    EXPECT_EQ(fixture.asks().size(), 5u);

    auto ctx = decode_incoming(kExamples[10].frame);
    ASSERT_TRUE(ctx.ok());
    const auto& c = std::get<Incoming::ActiveAssetCtx>(ctx->payload);
    // The whole part is 2 to the power 53 plus 1, the first integer a double cannot hold. A road
    // through floating point would change the digits, so this shows that the decimal text is read
    // exactly.
    EXPECT_EQ(c.ctx.open_interest.to_string(), "9007199254740993.01");
    // This price has 28 significant digits, far more than the 17 or so a double carries, and all
    // of them must survive.
    EXPECT_EQ(c.ctx.impact_pxs->at(1), "50003.12345678901234567890123");

    // The recorded user event arrives on a channel of another name; its payload is a fills event.
    auto raw = quandrel::json::Value::parse(kExamples[11].frame);
    ASSERT_TRUE(raw.ok());
    // Builds a new frame around the recorded data member under the channel name userEvents. The
    // same payload is refused under its own channel, user, in the table above, so the difference
    // lies in the envelope alone.
    auto ev = decode_incoming(R"({"channel":"userEvents","data":)" + raw->find("data")->to_json() + "}");
    ASSERT_TRUE(ev.ok());
    // Two variants are unpacked in turn: the message's payload must be a UserEvent, and the kind
    // inside that must be Fills. Either std::get throws if the alternative is another one.
    const auto& fills = std::get<UserEvent::Fills>(std::get<UserEvent>(ev->payload).kind).fills;
    ASSERT_EQ(fills.size(), 1u);
    // The order id 55030848197 is above 4294967295, the largest 32-bit value, so a narrower field
    // would cut it.
    EXPECT_EQ(fills[0].oid, 55030848197u);
    EXPECT_TRUE(fills[0].liquidation.has_value());
}

}  // namespace
