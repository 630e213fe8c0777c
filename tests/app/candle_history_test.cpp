// `get_candle_history` against the loopback REST fake: interval texts, the request's time span,
// the network of the call, the exchange's replies and failures, and `CandleDto` as the page gets
// it; the bridge's argument table before the body runs.
#include "app/commands/invoke.hpp"
#include "app/commands/market.hpp"
#include "app/network.hpp"
#include "exchange/json/value.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace market = velmora_app::commands::market;
namespace http = quandrel::hypercore::http;
using fake_exchange::RestReply;
using quandrel::hypercore::Chain;
using quandrel::json::Value;

constexpr std::uint64_t kEnd = 1'700'000'000'000;  // ms
constexpr std::uint64_t kHour = 3'600'000;

// The prices are strings in the order o, c, h, l, whereas the page's object runs open, high, low,
// close. The second candle leaves out the fraction in places ("29258", "12"), which lets the reply
// test show that the page gets 29258.0 and 12.0.
constexpr const char* kTwoCandles =
    R"([{"t":1681923600000,"T":1681924499999,"s":"BTC","i":"15m","o":"29295.0","c":"29258.0","h":"29309.0","l":"29250.0","v":"0.98639","n":189},)"
    R"({"t":1681924500000,"T":1681925399999,"s":"BTC","i":"15m","o":"29258","c":"29300.5","h":"29310","l":"29200","v":"12","n":7}])";

// The REST fake with a factory that builds clients for it and records the networks asked for.
class CandleHistoryTest : public ::testing::Test {
protected:
    // The selected network outlives a test, and one test here switches to testnet, so each test
    // starts again from mainnet.
    void SetUp() override { velmora_app::network::set(velmora_app::Network::Mainnet); }
    // Ending the workers lets OpenSSL release what it keeps per thread for the clients built there.
    void TearDown() override { runtime_.shutdown(); }

    // The returned function keeps a pointer to the fixture and reads base_url_ when it is called,
    // so a test can redirect the next fetch by changing that field. The lock is there because the
    // function may run on a runtime thread while the test thread reads chains_.
    market::ClientFactory factory() {
        return [this](Chain chain) {
            std::lock_guard lock(mutex_);
            chains_.push_back(chain);
            platform::net::HttpClientOptions options;
            options.timeout = std::chrono::seconds(5);
            return http::Client::for_test_endpoint(chain, base_url_, options);
        };
    }
    http::Outcome<std::vector<market::CandleDto>, std::string> fetch(const std::string& coin, const std::string& interval,
                                                                      std::uint32_t hours, std::uint64_t end = kEnd) {
        // Blocks the test thread until the coroutine has finished, so requests and recorded chains
        // can be inspected right after fetch() returns.
        return platform::rt::block_on(runtime_, market::candle_history({coin, interval, hours}, end, factory()));
    }
    // The last candleSnapshot request the fake received.
    Value last_request() {
        const auto bodies = server_.exchange().info_bodies();
        // No request and an unparsable body both give a default Value. Callers that follow find()
        // without a check therefore first assert that the fetch succeeded.
        if (bodies.empty()) return Value();
        auto v = Value::parse(bodies.back());
        return v.ok() ? *v : Value();
    }
    std::vector<Chain> chains() {
        std::lock_guard lock(mutex_);
        return chains_;
    }

    platform::rt::Runtime runtime_{1};
    fake_exchange::RestServer server_;
    // Initialised from server_, so it has to be declared after it: members are built in
    // declaration order.
    std::string base_url_ = server_.base_url();
    std::mutex mutex_;
    // Guarded by mutex_; one entry for each client the factory was asked for, in call order.
    std::vector<Chain> chains_;
};

TEST_F(CandleHistoryTest, IntervalsAreTheFourteenWireNamesExactly) {
    // 1m and 1M differ in case alone, so any folding of case on the way to the request would merge
    // two intervals.
    for (const char* ok : {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1d", "3d", "1w", "1M"}) {
        SCOPED_TRACE(ok);
        ASSERT_TRUE(fetch("BTC", ok, 1).ok());
        EXPECT_EQ(last_request().find("req")->find("interval")->as_string(), ok);
    }
    // Both counts are taken after the accepted intervals, so the comparison at the end shows what
    // the rejected ones added.
    const std::size_t requests = server_.exchange().info_bodies().size();
    const std::size_t clients = chains().size();
    // Near misses: other case, surrounding blanks, nothing at all, and 60m, which is not turned
    // into 1h although it lasts as long.
    for (const char* bad : {"1H", " 1h", "1h ", "", "1mo", "60m", "1W"}) {
        const auto r = fetch("BTC", bad, 1);
        ASSERT_FALSE(r.ok()) << bad;
        // The text names the input twice, first in quotes and then bare. For the empty interval it
        // is "invalid interval '': Invalid candle interval: ", ending in a blank.
        EXPECT_EQ(r.error(), std::string("invalid interval '") + bad + "': Invalid candle interval: " + bad);
    }
    // A rejected interval builds no client and sends nothing.
    EXPECT_EQ(server_.exchange().info_bodies().size(), requests);
    EXPECT_EQ(chains().size(), clients);
}

TEST_F(CandleHistoryTest, TheRequestCoversTheLastHoursUpToTheCallAndSendsTheCoinUnchanged) {
    struct Case {
        const char* coin;
        std::uint32_t hours;
        std::uint64_t end;
        std::uint64_t start;
    };
    // The start is the end minus the hours in milliseconds: 24 hours are 86,400,000, so the first
    // row starts at 1,699,913,600,000. 4294967295 hours are about 1.5e16 ms, which needs 64-bit
    // arithmetic and reaches far past the epoch. With the end at kHour, one hour lands exactly on
    // 0, and two would give a negative start, which is held at 0 rather than wrapping around.
    const Case cases[] = {
        {"BTC", 24, kEnd, kEnd - 24 * kHour},
        {"kPEPE", 0, kEnd, kEnd},  // start equal to end
        {"xyz:TSLA", 1, kEnd, kEnd - kHour},
        {"unknown coin", 4294967295u, kEnd, 0},  // before the epoch: held at 0
        {"BTC", 1, kHour, 0},
        {"BTC", 2, kHour, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coin) + " " + std::to_string(c.hours));
        ASSERT_TRUE(fetch(c.coin, "15m", c.hours, c.end).ok());
        const Value request = last_request();
        // Stops the test before the lookups below would follow a pointer into something that is
        // not a request.
        ASSERT_TRUE(request.is_object());
        EXPECT_EQ(request.find("type")->as_string(), "candleSnapshot");
        const Value& req = *request.find("req");
        EXPECT_EQ(req.find("coin")->as_string(), c.coin);
        EXPECT_EQ(req.find("startTime")->as_number().u, c.start);
        EXPECT_EQ(req.find("endTime")->as_number().u, c.end);
    }
}

TEST_F(CandleHistoryTest, EachCallBuildsAClientForTheNetworkSelectedThen) {
    ASSERT_TRUE(fetch("BTC", "1h", 1).ok());
    // Switched between two calls of the same fixture, so a network remembered from the first call
    // would show up in the recorded chains.
    velmora_app::network::set(velmora_app::Network::Testnet);
    ASSERT_TRUE(fetch("BTC", "1h", 1).ok());
    ASSERT_TRUE(fetch("BTC", "1h", 1).ok());
    // Two testnet entries for two testnet calls: the second call asks the factory again instead of
    // reusing the earlier client.
    EXPECT_EQ(chains(), (std::vector<Chain>{Chain::Mainnet, Chain::Testnet, Chain::Testnet}));
}

TEST_F(CandleHistoryTest, RepliesBecomeCandleDtosInOrderAndFailuresTheFetchError) {
    struct Case {
        const char* name;
        RestReply reply;
        bool ok;
        std::string text;  // the command's JSON result, or the start of its error text
    };
    // The failure rows share one text. A 500 with a plain body, a 200 with an error object and a
    // candle that lacks "o" are all reported as a body that could not be decoded, and one bad
    // candle fails the whole reply.
    const Case cases[] = {
        {"two candles", RestReply{200, "application/json", kTwoCandles}, true,
         R"([{"time":1681923600000,"open":29295.0,"high":29309.0,"low":29250.0,"close":29258.0,"volume":0.98639},)"
         R"({"time":1681924500000,"open":29258.0,"high":29310.0,"low":29200.0,"close":29300.5,"volume":12.0}])"},
        {"no candles", RestReply{200, "application/json", "[]"}, true, "[]"},
        // Whatever the exchange answers for a coin it does not know.
        {"an error object", RestReply{200, "application/json", R"({"error":"unknown coin"})"}, false,
         "failed to fetch candles: error decoding response body"},
        {"a server error", RestReply{500, "text/plain", "Internal Server Error"}, false,
         "failed to fetch candles: error decoding response body"},
        {"a candle without its open", RestReply{200, "application/json", R"([{"t":1,"T":2,"s":"BTC","i":"1m","c":"1","h":"1","l":"1","v":"1","n":0}])"},
         false, "failed to fetch candles: error decoding response body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the fetch, since the reply is looked up when the request arrives.
        server_.exchange().set_info_reply("candleSnapshot", c.reply);
        const auto r = fetch("BTC", "15m", 24);
        // The failure message picks the value or the error by r.ok(), because only one of the two
        // is there to read.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? market::to_json(*r) : r.error());
        if (c.ok) EXPECT_EQ(market::to_json(*r), c.text);
        else EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
    }
}

TEST_F(CandleHistoryTest, AnExchangeThatCannotBeReachedIsAFetchError) {
    // Points the factory at a loopback port where no server is expected, so connecting fails
    // without leaving the machine. The running fake is not touched.
    base_url_ = "http://127.0.0.1:1";
    const auto r = fetch("BTC", "1m", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("failed to fetch candles: error sending request", 0), 0u) << r.error();
}

TEST(CandleDto, ValuesAsTheExchangeWroteThemAndWholeNumbersKeepTheirFraction) {
    quandrel::hypercore::types::Candle candle;
    // The largest 64-bit unsigned value. It must be printed as an integer: as a double it would
    // round up to 18446744073709551616.
    candle.t = 18446744073709551615u;
    candle.o = *quandrel::Decimal::parse("0.000001");
    // Its 29 digits do not fit a double, so the page sees the shortened 7.922816251426434e28.
    candle.h = *quandrel::Decimal::parse("79228162514264337593543950335");  // the largest decimal
    candle.l = *quandrel::Decimal::parse("-1.5");
    candle.c = *quandrel::Decimal::parse("100");
    // A default Decimal is zero and is still written with its fraction, as 0.0.
    candle.v = quandrel::Decimal();
    EXPECT_EQ(market::to_json({market::to_dto(candle)}),
              R"([{"time":18446744073709551615,"open":1e-6,"high":7.922816251426434e28,"low":-1.5,"close":100.0,"volume":0.0}])");
    EXPECT_EQ(market::to_json({}), "[]");
}

// Argument errors come from the bridge before the body runs (no request: nothing listens here).
TEST(CandleHistoryCommand, ArgumentsAreDecodedInTableOrderBeforeTheBodyRuns) {
    struct Case {
        const char* args;
        const char* error;
    };
    // The second row has three bad arguments and expects the error for coin, which fixes the
    // decoding order. A null interval is a wrong type, not a missing key. The last row passes
    // decoding despite its extra key, so its error comes from the command itself.
    const Case cases[] = {
        {R"({"interval":"1m","lookbackHours":1})",
         "invalid args `coin` for command `get_candle_history`: command get_candle_history missing required key coin"},
        {R"({"coin":5,"interval":5,"lookbackHours":-1})",
         "invalid args `coin` for command `get_candle_history`: invalid type: integer `5`, expected a string"},
        {R"({"coin":"BTC","interval":null,"lookbackHours":1})",
         "invalid args `interval` for command `get_candle_history`: invalid type: null, expected a string"},
        {R"({"coin":"BTC","interval":"1m"})",
         "invalid args `lookbackHours` for command `get_candle_history`: command get_candle_history missing required key "
         "lookbackHours"},
        {R"({"coin":"BTC","interval":"1m","lookbackHours":-1})",
         "invalid args `lookbackHours` for command `get_candle_history`: invalid value: integer `-1`, expected u32"},
        {R"({"coin":"BTC","interval":"1m","lookbackHours":4294967296})",
         "invalid args `lookbackHours` for command `get_candle_history`: invalid value: integer `4294967296`, expected u32"},
        {R"({"coin":"BTC","interval":"1m","lookbackHours":24.0})",
         "invalid args `lookbackHours` for command `get_candle_history`: invalid type: floating point `24.0`, expected u32"},
        {R"({"coin":"BTC","interval":"1m","lookbackHours":"24"})",
         "invalid args `lookbackHours` for command `get_candle_history`: invalid type: string \"24\", expected u32"},
        // Decoded fine: the body rejects the interval without building a client.
        {R"({"coin":"BTC","interval":"1H","lookbackHours":24,"extra":true})",
         "invalid interval '1H': Invalid candle interval: 1H"},
    };
    auto core = std::make_shared<platform::shell::AppCore>();
    // Runs a spawned task at once on the calling thread, so the test needs no runtime of its own
    // for the command.
    core->spawner = [](std::function<void()> task) { task(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A fresh promise for each row, declared before the call because the responder refers to
        // it by reference. A second answer would make set_value throw, as a promise can be
        // fulfilled once.
        std::promise<std::pair<bool, std::string>> answer;
        platform::shell::Invocation call{"get_candle_history", c.args, "main",
                                         platform::shell::Responder([&](bool ok, std::string text) {
                                             answer.set_value({ok, std::move(text)});
                                         }),
                                         platform::shell::AppHandle(core)};
        // If the command were not taken, nobody would fulfil the promise and get() below could
        // wait forever, so the test stops here.
        ASSERT_TRUE(velmora_app::commands::invoke_handler(call));
        call = {};
        const auto [ok, text] = answer.get_future().get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.error);
    }
}

}  // namespace
