// Example frames of the exchange's WebSocket (documented and recorded payloads) through the
// records: client messages write back to the exact texts, server payloads decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/fill.hpp"
#include "exchange/hypercore/types/order_update.hpp"
#include "exchange/hypercore/types/outgoing.hpp"
#include "exchange/hypercore/types/trade.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using namespace quandrel::hypercore::types;
using test_support::outcome;
using test_support::read_both;

namespace {

// Each message is read and written again, which pins the member order and the spelling of every
// text below. The last check cuts the error to 31 characters, the length of the expected text up
// to and including its comma, so the rest of the message may change freely.
TEST(WsRecordExamples, ClientMessagesRoundTripExactly) {
    // The two allMids messages differ only in dex. Since both must come back unchanged, a missing
    // dex has to be left out when writing and not written as null.
    const char* messages[] = {
        R"({"method":"subscribe","subscription":{"type":"allMids"}})",
        R"({"method":"subscribe","subscription":{"type":"allMids","dex":"<dex>"}})",
        R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}})",
        R"({"method":"subscribe","subscription":{"type":"trades","coin":"SOL"}})",
        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"BTC"}})",
        R"({"method":"subscribe","subscription":{"type":"candle","coin":"BTC","interval":"1m"}})",
        R"({"method":"subscribe","subscription":{"type":"activeAssetCtx","coin":"BTC"}})",
        R"({"method":"subscribe","subscription":{"type":"activeAssetData","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","coin":"BTC"}})",
        R"({"method":"subscribe","subscription":{"type":"orderUpdates","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"}})",
        R"({"method":"subscribe","subscription":{"type":"userEvents","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"}})",
        R"({"method":"subscribe","subscription":{"type":"webData2","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"}})",
        R"({"method":"unsubscribe","subscription":{"type":"trades","coin":"SOL"}})",
        R"({"method":"ping"})",
    };
    for (const char* text : messages) {
        // The two results, text and buffered, must both succeed. Only the text one is written
        // back, so the exact wording is checked once for each message.
        auto r = read_both<Outgoing>(text);
        ASSERT_TRUE(r.text.ok()) << text << ": " << outcome(r.text);
        ASSERT_TRUE(r.buffered.ok()) << text;
        EXPECT_EQ(to_json(*r.text), text);
    }
    // Extra keys of the exchange's own options are ignored by the reader.
    auto opts = json::from_text<Outgoing>(
        R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","nSigFigs":5,"mantissa":null}})");
    ASSERT_TRUE(opts.ok());
    // Keys the reader skips are not kept, so nSigFigs and mantissa are gone from the written text.
    // The exact round trip therefore holds just for messages that carry no such keys.
    EXPECT_EQ(to_json(*opts), R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}})");
    auto fills = json::from_text<Outgoing>(
        R"({"method":"subscribe","subscription":{"type":"userFills","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","aggregateByTime":false}})");
    // Here it is enough that the message reads although aggregateByTime is present; the text it
    // would be written to is not checked.
    ASSERT_TRUE(fills.ok());
    // Kinds this client never subscribes to are not read.
    EXPECT_EQ(outcome(json::from_text<Outgoing>(
                  R"({"method":"subscribe","subscription":{"type":"userFundings","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"}})"))
                  .substr(0, 31),
              "unknown variant `userFundings`,");
}

// The payloads are given without their envelope, as the records see them. Each goes through
// read_both, and the lists are checked through both results in one loop so that the two cannot
// drift apart.
TEST(WsRecordExamples, ServerPayloads) {
    // channel "subscriptionResponse"
    auto echo = read_both<Outgoing>(R"({"method":"subscribe","subscription":{"type":"trades","coin":"SOL"}})");
    ASSERT_TRUE(echo.text.ok());
    // The server echoes the client's own request, so the data of a subscriptionResponse is read
    // with the type used for sending and compared with a request built by hand.
    EXPECT_EQ(*echo.text, Outgoing(Outgoing::Subscribe{Subscription::Trades{"SOL"}}));

    // channel "trades"
    auto trades = read_both<std::vector<Trade>>(
        R"([{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","time":1781528065899,"tid":745210434703679,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]}])");
    // Loops over pointers to the two results, which avoids copying the lists. The ASSERT checks in
    // the body come first because value() and the index need a successful, non-empty result.
    for (const auto* r : {&trades.text, &trades.buffered}) {
        ASSERT_TRUE(r->ok()) << outcome(*r);
        ASSERT_EQ(r->value().size(), 1u);
        // Compares the text and not the number: the trailing zero of 66653.0 has to survive
        // reading and writing.
        EXPECT_EQ(r->value()[0].px.to_string(), "66653.0");
        // An address is 40 hex digits, so 20 bytes, and index 19 is the last one. The second user
        // ends in 02 and the first in 01, so this also catches a swapped pair or reversed bytes.
        EXPECT_EQ(r->value()[0].users[1].bytes()[19], 2);
    }

    // channel "user": the fills member
    auto user_fills = read_both<std::vector<Fill>>(
        R"([{"coin":"BTC","px":"66653.0","sz":"0.001","side":"A","time":1781528065899,"startPosition":"-0.0213","dir":"Open Short","closedPnl":"0.0","hash":"0xe29fd267b4d2c6f0e41904231bbec90000daea4d4fd5e5c286687dba73d6a0db","oid":55030848197,"crossed":false,"fee":"0.009997","tid":745210434703679,"cloid":"0xe8d5fd7ebbb4c3cff4d1803472a11463","liquidation":{"liquidatedUser":"0x360878d351f05975e25f1807a27895e1e5e004fb","markPx":"66607.0","method":"market"},"feeToken":"USDC","twapId":null}])");
    for (const auto* r : {&user_fills.text, &user_fills.buffered}) {
        ASSERT_TRUE(r->ok()) << outcome(*r);
        ASSERT_EQ(r->value().size(), 1u);
        // The mark price of the liquidation, 66607.0, differs from the fill's own price, 66653.0,
        // so a mix-up of the two would show. The fill also carries a null twapId, which must not
        // make it fail.
        EXPECT_EQ(r->value()[0].liquidation->mark_px.to_string(), "66607.0");
    }

    // channel "orderUpdates"
    auto updates = read_both<std::vector<OrderUpdate<>>>(
        R"([{"order":{"coin":"BTC","side":"B","limitPx":"95000.0","sz":"0.05","oid":55030848197,"timestamp":1769916000000,"origSz":"0.10","cloid":"0xaabbccdd00112233aabbccdd00112233"},"status":"open","statusTimestamp":1769916000000}])");
    for (const auto* r : {&updates.text, &updates.buffered}) {
        ASSERT_TRUE(r->ok()) << outcome(*r);
        ASSERT_EQ(r->value().size(), 1u);
        // The status stands beside the order object and not inside it; its text, open, has to map
        // to the enum value.
        EXPECT_EQ(r->value()[0].status, OrderStatus::Open);
    }

    // The "userFills" example carries fills of an old REST answer without `tid` and `feeToken`;
    // both are required, so such a list is refused whole.
    auto old_fills = read_both<std::vector<Fill>>(
        R"([{"closedPnl":"-0.25686","coin":"SUI","crossed":true,"dir":"Close Long","fee":"0.0","hash":"0x3d4770d0527317ef77c404017559cb0103000b34010cc95e97b437cbc3b6087a","oid":189324432,"px":"1.3189","side":"A","startPosition":"4623.5","sz":"142.7","time":1683245884863}])");
    // The fill lacks two required members, yet the error names tid alone, so the order in which
    // missing members are reported is part of what is checked, on both roads.
    EXPECT_EQ(outcome(old_fills.text), "missing field `tid`");
    EXPECT_EQ(outcome(old_fills.buffered), "missing field `tid`");
}

}  // namespace
