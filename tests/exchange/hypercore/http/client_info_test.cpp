// Info queries and market metadata against the loopback fake exchange.
#include "exchange/hypercore/http/client.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace quandrel;
using namespace quandrel::hypercore;
using hypercore::http::Client;
using hypercore::http::ClientHandle;
using fake_exchange::RestReply;
using fake_exchange::RestServer;

// The hex text mixes upper and lower case, while the expected request bodies carry the same
// address in lowercase only, so this one constant also checks that the client writes addresses in
// a single case.
const eth::Address kUser = *eth::Address::from_hex("0xABCDEF0123456789abcdef0123456789ABCDEF01");

// The test framework builds a new fixture for each test, so replies set on the server and bodies
// it has recorded do not carry over from one test to the next.
class ClientInfoTest : public ::testing::Test {
protected:
    RestServer server;
    // This initializer calls make(), which reads server.base_url(). Members are initialized in
    // declaration order, so server has to stay declared above client.
    ClientHandle client = make(10s);

    // Only the timeout departs from the default options. Tests with a hanging reply pass a short
    // one such as 200ms, so that they do not wait out the 10s of the shared client.
    ClientHandle make(std::chrono::milliseconds timeout) {
        platform::net::HttpClientOptions options;
        options.timeout = timeout;
        return *Client::for_test_endpoint(Chain::Mainnet, server.base_url(), options);
    }
    // Blocks until the task has finished and hands back its result. That is what lets a test read
    // the recorded request body on the very next line.
    template <class T>
    T run(platform::rt::Task<T> task) {
        return platform::rt::block_on(std::move(task));
    }
    // Calling back() on an empty list is undefined, so at least one info query must have been run
    // first. The text is returned by value and stays valid after later queries.
    std::string last_info_body() { return server.exchange().info_bodies().back(); }
};

// The bodies are compared as whole strings, so key order, spacing and the absence of optional keys
// are all part of what is checked, not just the values.
TEST_F(ClientInfoTest, RequestBodiesAreExactlyAsSent) {
    // The ok() check is an ASSERT because last_info_body() reads the newest recorded body: after a
    // failed query it could be an earlier one, or there could be none.
    ASSERT_TRUE(run(client->clearinghouse_state(kUser)).ok());
    EXPECT_EQ(last_info_body(), R"({"type":"clearinghouseState","user":"0xabcdef0123456789abcdef0123456789abcdef01"})");
    ASSERT_TRUE(run(client->open_orders(kUser)).ok());
    EXPECT_EQ(last_info_body(), R"({"type":"frontendOpenOrders","user":"0xabcdef0123456789abcdef0123456789abcdef01"})");
    ASSERT_TRUE(run(client->user_balances(kUser)).ok());
    EXPECT_EQ(last_info_body(), R"({"type":"spotClearinghouseState","user":"0xabcdef0123456789abcdef0123456789abcdef01"})");
    // The month and minute intervals differ only in letter case on the wire, "1M" against "1m", so
    // both are sent to catch a mix-up.
    ASSERT_TRUE(run(client->candle_snapshot("BTC", types::CandleInterval::OneMonth, 1681923600000, 1681924499999)).ok());
    EXPECT_EQ(last_info_body(),
              R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1M","startTime":1681923600000,"endTime":1681924499999}})");
    ASSERT_TRUE(run(client->candle_snapshot("BTC", types::CandleInterval::OneMinute, 1, 2)).ok());
    EXPECT_EQ(last_info_body(), R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1m","startTime":1,"endTime":2}})");
    // With a dex name the key "dex" is appended after the user. The first query of this test
    // passes no name, and there the key is left out altogether instead of being sent as null or
    // empty.
    ASSERT_TRUE(run(client->clearinghouse_state(kUser, "xyz")).ok());
    EXPECT_EQ(last_info_body(),
              R"({"type":"clearinghouseState","user":"0xabcdef0123456789abcdef0123456789abcdef01","dex":"xyz"})");
    // All the queries share one path, and only the "type" in the body tells them apart.
    for (const auto& r : server.http().requests()) EXPECT_EQ(r.target, "/info");
}

TEST_F(ClientInfoTest, AnswersAreDecodedIntoTheirRecords) {
    // No reply has been set yet, so this query and the next three read the answers built into the
    // fake.
    auto state = run(client->clearinghouse_state(kUser));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->time, 1708622398623u);
    ASSERT_EQ(state->asset_positions.size(), 1u);
    // Expected amounts are parsed from decimal text, so no binary floating-point literal with its
    // rounding enters the comparison.
    EXPECT_EQ(state->asset_positions[0].position.leverage.raw_usd, Decimal::parse("-95.059824").value());
    EXPECT_EQ(state->margin_summary.account_value, Decimal::parse("13109.482328").value());

    auto balances = run(client->user_balances(kUser));
    ASSERT_TRUE(balances.ok()) << balances.error();
    ASSERT_EQ(balances->size(), 2u);
    EXPECT_EQ((*balances)[0].coin, "USDC");
    EXPECT_EQ((*balances)[0].total, Decimal::parse("14.625485").value());

    auto candles = run(client->candle_snapshot("BTC", types::CandleInterval::FifteenMinutes, 0, 1));
    ASSERT_TRUE(candles.ok()) << candles.error();
    ASSERT_EQ(candles->size(), 1u);
    EXPECT_EQ((*candles)[0].c, Decimal::parse("29258.0").value());
    EXPECT_EQ((*candles)[0].n, 189u);

    auto orders = run(client->open_orders(kUser));
    ASSERT_TRUE(orders.ok()) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].oid, 91490942u);
    EXPECT_EQ((*orders)[0].side, types::Side::A);
    // An order without a client id has to give an empty optional, not an id made of zeros.
    EXPECT_FALSE((*orders)[0].cloid.has_value());

    // From here on the built-in answers are replaced by empty ones. Orders and candles are bare
    // arrays, so "[]" serves both, while balances sit under a "balances" key and need a body of
    // their own. An empty list must decode as a success with no elements, not as an error.
    for (const char* type : {"frontendOpenOrders", "candleSnapshot"}) server.exchange().set_info_reply(type, {200, "application/json", "[]"});
    server.exchange().set_info_reply("spotClearinghouseState", {200, "application/json", R"({"balances":[]})"});
    EXPECT_TRUE(run(client->open_orders(kUser))->empty());
    EXPECT_TRUE(run(client->candle_snapshot("BTC", types::CandleInterval::OneMinute, 0, 1))->empty());
    EXPECT_TRUE(run(client->user_balances(kUser))->empty());
}

TEST_F(ClientInfoTest, FillsByTimeAskTheRangeAndReadTheFills) {
    // The expected part of one fill. Prices and sizes stay as text here and are parsed at the
    // comparison, and cloid is empty when the fill has no client id.
    struct Seen {
        std::uint64_t oid;
        std::optional<std::string> cloid;
        const char* px;
        const char* sz;
        types::Side side;
        const char* dir;
        std::uint64_t time;
    };
    struct Case {
        const char* name;
        std::optional<RestReply> reply;  // none: the fake's built-in answer
        std::optional<std::uint64_t> end;
        // Starts right after the comma that follows the user and includes the closing brace. With
        // no end it is "startTime":1681222254710} and with one, "endTime" comes before the brace.
        std::string range;               // the body after the user
        std::vector<Seen> fills;
        const char* error;               // the error's chain, or nullptr for an answer
    };
    // One fill object, to be wrapped in brackets by the case that uses it. It also holds keys that
    // Seen does not list, such as "crossed" and "tid", whose values are not compared.
    const std::string fill =
        R"({"coin":"BTC","px":"66653.0","sz":"0.001","side":"A","time":1781528065899,"startPosition":"0.0213",)"
        R"("dir":"Close Long","closedPnl":"-0.01","hash":"0xe29f","oid":55030848197,"crossed":true,"fee":"0.009997",)"
        R"("tid":745210434703679,"cloid":"0xe8d5fd7ebbb4c3cff4d1803472a11463","feeToken":"USDC"})";
    // The cases share one server, so the one that relies on the built-in answer comes first,
    // before any case sets a reply for this query type. The 500 case shows that an HTML error page
    // surfaces as a decoding error and not as a status error.
    const Case cases[] = {
        {"documented answer, no end", std::nullopt, std::nullopt, R"("startTime":1681222254710})",
         {{90542681, std::nullopt, "18.435", "93.53", types::Side::B, "Open Long", 1681222254710}}, nullptr},
        {"fill with a client id, with an end", RestReply{200, "application/json", "[" + fill + "]"}, 1781528070000,
         R"("startTime":1681222254710,"endTime":1781528070000})",
         {{55030848197, "0xe8d5fd7ebbb4c3cff4d1803472a11463", "66653.0", "0.001", types::Side::A, "Close Long",
           1781528065899}},
         nullptr},
        {"no fills", RestReply{200, "application/json", "[]"}, std::nullopt, R"("startTime":1681222254710})", {},
         nullptr},
        {"server error", RestReply{500, "text/html", "<html>oops</html>"}, std::nullopt,
         R"("startTime":1681222254710})", {},
         "error decoding response body: expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.exchange().set_info_reply("userFillsByTime", *c.reply);
        auto r = run(client->user_fills_by_time(kUser, 1681222254710, c.end));
        // The request is checked before the result, so the failing case has its body verified too.
        EXPECT_EQ(last_info_body(),
                  R"({"type":"userFillsByTime","user":"0xabcdef0123456789abcdef0123456789abcdef01",)" + c.range);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, http::Error::Kind::Decode);
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means "begins with". The rest of the chain is free to vary, and the full text is
            // printed on failure.
            EXPECT_EQ(r.error().chain().rfind(c.error, 0), 0u) << r.error().chain();
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error();
        // Equal sizes are asserted before the loop because it indexes the result by the expected
        // count.
        ASSERT_EQ(r->size(), c.fills.size());
        for (std::size_t i = 0; i < c.fills.size(); ++i) {
            const types::Fill& got = (*r)[i];
            const Seen& want = c.fills[i];
            EXPECT_EQ(got.oid, want.oid);
            // Both sides become optional strings, so a missing id equals only a missing id, and a
            // present one is compared by its text form.
            EXPECT_EQ(got.cloid ? std::optional(got.cloid->to_string()) : std::nullopt, want.cloid);
            EXPECT_EQ(got.px, Decimal::parse(want.px).value());
            EXPECT_EQ(got.sz, Decimal::parse(want.sz).value());
            EXPECT_EQ(got.side, want.side);
            EXPECT_EQ(got.dir, want.dir);
            EXPECT_EQ(got.time, want.time);
        }
    }
}

TEST_F(ClientInfoTest, BadAnswersGiveTheDecodingError) {
    struct Case {
        const char* type;
        RestReply reply;
        // Holds only the start of the cause. The position that follows is checked in the loop just
        // by looking for " at line ", so the table need not give a column for each body.
        std::string cause_prefix;
    };
    // Each body breaks one thing: not JSON at all, null in place of an object, a required field
    // left out, an unknown order type, or a misspelt key. The candle case has "t" but fails on
    // "T", which shows that field names are matched with their case.
    const Case cases[] = {
        {"clearinghouseState", {500, "text/html", "<html>oops</html>"}, "expected value at line 1 column 1"},
        {"clearinghouseState", {200, "application/json", "null"}, "invalid type: null, expected struct ClearinghouseState"},
        {"clearinghouseState",
         {200, "application/json",
          R"({"marginSummary":{"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"},"crossMarginSummary":{"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"},"crossMaintenanceMarginUsed":"0","withdrawable":"1","assetPositions":[]})"},
         "missing field `time`"},
        {"frontendOpenOrders",
         {200, "application/json",
          R"([{"coin":"BTC","limitPx":"1","oid":1,"orderType":"TakeProfitLimit","origSz":"1","reduceOnly":false,"side":"A","sz":"1","timestamp":1}])"},
         "unknown variant `TakeProfitLimit`"},
        {"candleSnapshot", {200, "application/json", R"([{"t":1}])"}, "missing field `T`"},
        {"spotClearinghouseState", {200, "application/json", R"({"balance":[]})"}, "missing field `balances`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause_prefix);
        server.exchange().set_info_reply(c.type, c.reply);
        http::Error e;
        std::string type = c.type;
        // The queries return different result types, so only the error, whose type they share, is
        // taken out into e. It is stored before the temporary result is destroyed at the end of
        // the statement.
        if (type == "clearinghouseState") e = run(client->clearinghouse_state(kUser)).error();
        else if (type == "frontendOpenOrders") e = run(client->open_orders(kUser)).error();
        else if (type == "candleSnapshot") e = run(client->candle_snapshot("BTC", types::CandleInterval::OneMinute, 0, 1)).error();
        else e = run(client->user_balances(kUser)).error();
        EXPECT_EQ(e.message, "error decoding response body");
        EXPECT_EQ(e.kind, http::Error::Kind::Decode);
        ASSERT_EQ(e.causes.size(), 1u);
        EXPECT_EQ(e.causes[0].rfind(c.cause_prefix, 0), 0u) << e.causes[0];
        EXPECT_NE(e.causes[0].find(" at line "), std::string::npos);
    }
    // The status is not examined: an error status with a readable body is an answer.
    server.exchange().set_info_reply("candleSnapshot", {503, "application/json", "[]"});
    EXPECT_TRUE(run(client->candle_snapshot("BTC", types::CandleInterval::OneMinute, 0, 1)).ok());
}

TEST_F(ClientInfoTest, AHangingQueryTimesOutWithTheSendError) {
    // A second client on the same server with a 200ms limit. The fixture's own client would keep
    // this test waiting for 10s.
    auto quick = make(200ms);
    RestReply hang;
    hang.hang = true;
    server.exchange().set_info_reply("clearinghouseState", hang);
    auto r = run(quick->clearinghouse_state(kUser));
    ASSERT_FALSE(r.ok());
    // The chain is compared in full: the send error with the request URL, then the time-out as its
    // cause.
    EXPECT_EQ(r.error().chain(),
              "error sending request for url (" + server.base_url() + "/info): operation timed out");
}

TEST_F(ClientInfoTest, MarketsOfTheDefaultDexAndOfABuilderDex) {
    // One call makes two requests, first spotMeta and then meta, as the recorded bodies below
    // confirm. The spot tokens are what turn the collateral index in meta into a name such as
    // "USDC".
    auto markets = run(perp_markets(client->base_url(), client->http(), std::nullopt));
    ASSERT_TRUE(markets.ok()) << markets.error();
    ASSERT_EQ(markets->size(), 4u);
    const std::int64_t px[] = {1, 2, 6, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*markets)[i].asset_index, i);
        EXPECT_EQ((*markets)[i].px_decimals, px[i]);
        EXPECT_EQ((*markets)[i].collateral.name, "USDC");
    }
    EXPECT_EQ((*markets)[3].margin_mode, MarginMode::StrictIsolated);
    EXPECT_TRUE((*markets)[3].only_isolated);
    // Taken before any other query runs, so the count of two belongs to the single perp_markets
    // call. With no dex given, the meta body has no "dex" key.
    auto bodies = server.exchange().info_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], R"({"type":"spotMeta"})");
    EXPECT_EQ(bodies[1], R"({"type":"meta"})");

    auto dexes = run(perp_dexs(client->base_url(), client->http()));
    ASSERT_TRUE(dexes.ok()) << dexes.error();
    ASSERT_EQ(dexes->size(), 1u);
    EXPECT_EQ((*dexes)[0].name, "test");
    EXPECT_EQ((*dexes)[0].index, 1u);
    EXPECT_EQ(last_info_body(), R"({"type":"perpDexs"})");

    auto builder = run(client->perps_from((*dexes)[0]));
    ASSERT_TRUE(builder.ok()) << builder.error();
    // Asset numbers of a builder dex start at 100000 plus 10000 times the dex index. For index 1
    // the first market is 100000 + 10000 + 0 = 110000, and the third is 110002.
    EXPECT_EQ((*builder)[0].asset_index, 110000u);
    EXPECT_EQ((*builder)[2].asset_index, 110002u);
    EXPECT_EQ(last_info_body(), R"({"type":"meta","dex":"test"})");
}

TEST_F(ClientInfoTest, MetadataFailures) {
    RestReply hang;
    hang.hang = true;
    // This client sends nothing itself. Its options, with the 200ms limit, are copied into the
    // client of each case, so the hanging cases end quickly.
    auto quick = make(200ms);
    struct Case {
        const char* name;
        const char* type;
        RestReply reply;
        // Selects the call under test: perp_dexs when true, perp_markets when false.
        bool dexes;
        std::string chain_prefix;
    };
    // The prefix shows which step failed: a send failure of meta starts with "meta: ", one of
    // perpDexs with "info: ", and one of spotMeta with no label. Decoding failures carry no label
    // either. The hanging cases stop at "url (" because the server address is not known when the
    // table is built. Collateral index 2 is the first invalid one, as the fake lists two spot
    // tokens.
    const Case cases[] = {
        {"collateral out of bounds", "meta", {200, "application/json", R"({"universe":[],"collateralToken":2})"}, false,
         "collateral token index out of bounds"},
        {"meta request fails", "meta", hang, false, "meta: error sending request for url ("},
        {"spot request fails", "spotMeta", hang, false, "error sending request for url ("},
        {"perpDexs request fails", "perpDexs", hang, true, "info: error sending request for url ("},
        {"bad growth mode", "meta",
         {200, "application/json", R"({"universe":[{"name":"A","szDecimals":1,"maxLeverage":3,"growthMode":"Enabled"}],"collateralToken":0})"},
         false, "error decoding response body: invalid growth_mode value: Enabled"},
        {"bad token id", "spotMeta",
         {200, "application/json", R"({"universe":[],"tokens":[{"name":"U","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce05"}]})"},
         false, "error decoding response body: odd number of digits"},
        {"fee scale as a number", "perpDexs", {200, "application/json", R"([null,{"name":"A","deployerFeeScale":1.0}])"},
         true, "error decoding response body: invalid type: floating point `1.0`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps one bad reply from reaching the next. A hanging spotMeta
        // left in place, for example, would fail the later meta cases before meta was even
        // requested.
        RestServer fresh;
        fresh.exchange().set_info_reply(c.type, c.reply);
        auto cl = *Client::for_test_endpoint(Chain::Mainnet, fresh.base_url(), quick->http()->options());
        std::string chain;
        if (c.dexes) chain = run(perp_dexs(cl->base_url(), cl->http())).error().chain();
        else chain = run(perp_markets(cl->base_url(), cl->http(), std::nullopt)).error().chain();
        EXPECT_EQ(chain.rfind(c.chain_prefix, 0), 0u) << chain;
    }
    // One below the number of spot tokens is a valid collateral index.
    server.exchange().set_info_reply("meta", {200, "application/json", R"({"universe":[],"collateralToken":1})"});
    EXPECT_TRUE(run(perp_markets(client->base_url(), client->http(), std::nullopt)).ok());
}

}  // namespace
