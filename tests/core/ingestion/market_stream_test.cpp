/*
 * Drives the market stream task over a loopback WebSocket and REST server and checks its
 * subscriptions, the events it makes of incoming messages, the candle backfill after a dropped
 * connection, and its end. `start` returns once ten subscriptions have arrived, so tests can send
 * frames straight after it. REST replies have to be in place before the drop that makes the task
 * ask for them. The back-off function and the timer task are tested on their own at the end,
 * without the fixture.
 */
#include "core/ingestion/websocket.hpp"

#include "core/ingestion/timer.hpp"
#include "exchange/hypercore/ws/wire.hpp"
#include "platform/log.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

namespace rt = platform::rt;
namespace types = quandrel::hypercore::types;
namespace http = quandrel::hypercore::http;
using fake_exchange::FakeExchange;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::events::RsiInterval;
using kelvane::ingestion::MarketSettings;
using kelvane::orders::CancelReason;
using kelvane::orders::OrderEvent;
using namespace std::chrono_literals;

// In milliseconds. The fills sent below are stamped 1 ms and 2 ms after it.
constexpr std::uint64_t kStartMs = 1'700'000'000'000;
const auto kUser = *quandrel::eth::Address::from_hex("0x5e9ee1089755c3435139848e47e6635505d5a13a");

// The market task on a two-worker runtime against the loopback fake (its WebSocket and its REST
// side), feeding a channel the test reads. Waits are event-driven; their limits only bound a
// failing test on a loaded machine.
class MarketStreamTest : public ::testing::Test {
protected:
    static constexpr auto kLimit = 30s;

    // The REST side is attached before a task exists, so no query can arrive ahead of it. If the
    // client cannot be made, the test body is skipped but `TearDown` still runs, which is why that
    // checks the handle first.
    void SetUp() override {
        rest_ = std::make_shared<fake_exchange::RestExchange>();
        fake_exchange::attach_rest(fake_, rest_);
        platform::net::HttpClientOptions http_options;
        // Well below `kLimit`, so a stuck query fails before the test gives up waiting.
        http_options.timeout = 5s;
        auto client = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet,
                                                      "http://127.0.0.1:" + std::to_string(fake_.port()), http_options);
        ASSERT_TRUE(client.ok());
        client_ = client.value();
    }

    void TearDown() override {
        events_ = {};
        if (task_.valid()) {
            EXPECT_TRUE(wait_for([&] { return task_.is_finished(); })) << "market task still running";
        }
        runtime_.shutdown();
    }

    // A clock passed in has to return microseconds; the tests multiply their millisecond times by
    // 1000 for it.
    void start(kelvane::ingestion::WallClock clock = {}) {
        auto [tx, rx] = rt::bounded<Event>(1024);
        events_ = std::move(rx);
        MarketSettings settings;
        settings.url = fake_.ws_url();
        // `connection` is empty until this assignment, and the next line reaches through it, so
        // the two cannot be swapped.
        settings.connection = quandrel::hypercore::ws::TestSettings{};
        settings.connection->backoff_scale = 50;
        settings.closed_poll = 20ms;
        settings.clock = std::move(clock);
        task_ = rt::spawn(runtime_.executor(), kelvane::ingestion::run_ws_consumer(std::move(tx), "BTC", kUser, kStartMs,
                                                                                   client_, false, std::move(settings)));
        // Only subscribe messages are counted, as other messages may arrive in between. Waiting
        // here gives every test a connection that is already subscribed.
        ASSERT_TRUE(fake_.wait_until([&] {
            auto m = fake_.messages();
            return std::count_if(m.begin(), m.end(), [](const std::string& t) {
                       return t.rfind(R"({"method":"subscribe")", 0) == 0;
                   }) >= 10;
        }));
    }

    // Gives nullopt, with a failure recorded, both when the limit runs out and when the channel is
    // closed, so callers check the result before using it.
    std::optional<Event> next() {
        auto event = rt::block_on(runtime_, rt::timeout(kLimit, events_.recv()));
        if (!event || !*event) {
            ADD_FAILURE() << "no event";
            return std::nullopt;
        }
        return std::move(**event);
    }

    static bool wait_for(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!condition()) {
            // One last look at the condition, so a change during the final sleep is not missed.
            if (std::chrono::steady_clock::now() >= deadline) return condition();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // The runtime goes last: the REST client's pooled connections live on it.
    rt::Runtime runtime_{2};
    FakeExchange fake_;
    // Handed to the fake, which answers from it, and kept here so that tests can set replies and
    // read the recorded queries.
    std::shared_ptr<fake_exchange::RestExchange> rest_;
    http::ClientHandle client_;
    // Assigning an empty receiver closes the channel, which is the task's signal to end.
    rt::Receiver<Event> events_;
    rt::JoinHandle<void> task_;
};

// Comparing whole lists checks the number of subscriptions, their order and their exact text at
// once.
TEST_F(MarketStreamTest, SubscribesToTheTenChannelsInOrder) {
    start();
    const std::string user = "0x5e9ee1089755c3435139848e47e6635505d5a13a";
    auto sub = [](const std::string& s) { return R"({"method":"subscribe","subscription":)" + s + "}"; };
    const std::vector<std::string> want = {
        sub(R"({"type":"trades","coin":"BTC"})"),
        sub(R"({"type":"l2Book","coin":"BTC"})"),
        sub(R"({"type":"bbo","coin":"BTC"})"),
        sub(R"({"type":"activeAssetCtx","coin":"BTC"})"),
        sub(R"({"type":"candle","coin":"BTC","interval":"1m"})"),
        sub(R"({"type":"candle","coin":"BTC","interval":"5m"})"),
        sub(R"({"type":"candle","coin":"BTC","interval":"15m"})"),
        sub(R"({"type":"candle","coin":"BTC","interval":"30m"})"),
        sub(R"({"type":"userFills","user":")" + user + R"("})"),
        sub(R"({"type":"orderUpdates","user":")" + user + R"("})"),
    };
    std::vector<std::string> subscribes;
    // Leaves out whatever else the task may have sent on the same connection.
    for (const auto& m : fake_.session_messages(0))
        if (m.rfind(R"({"method":"subscribe")", 0) == 0) subscribes.push_back(m);
    EXPECT_EQ(subscribes, want);
}

// Records that must be skipped are sent between good ones. The four events read below therefore
// also show that the bad quote and the bad fill left nothing in the channel.
TEST_F(MarketStreamTest, MessagesReachTheEngineChannelInOrder) {
    // Has to exist before `start`, because the connection record checked at the end is written
    // while `start` runs.
    platform::log::Capture capture;
    start();
    fake_.send_text(R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0x1",)"
                    R"("time":1781528065899,"tid":7,"users":["0x0000000000000000000000000000000000000001",)"
                    R"("0x0000000000000000000000000000000000000002"]}]})");
    fake_.send_text(R"({"channel":"bbo","data":{"coin":"BTC","time":5,"bbo":[{"px":"1.5","sz":"1","n":1},{"px":"1.6","sz":"1","n":1}]}})");
    // A record with a number that is not a decimal is skipped whole; the stream goes on.
    fake_.send_text(R"({"channel":"bbo","data":{"coin":"BTC","time":6,"bbo":[{"px":"x1","sz":"1","n":1},{"px":"1.6","sz":"1","n":1}]}})");
    fake_.send_text(R"({"channel":"userFills","data":{"isSnapshot":true,"user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","fills":[)"
                    R"({"coin":"BTC","px":"abc","sz":"0.01","side":"B","time":1700000000001,"startPosition":"0","dir":"Open Long",)"
                    R"("closedPnl":"0","hash":"0x","oid":9,"crossed":true,"fee":"0","tid":1,"feeToken":"USDC"}]}})");
    // Has the same `oid` and `tid` as the skipped fill before it and must be reported all the
    // same.
    fake_.send_text(R"({"channel":"userFills","data":{"isSnapshot":false,"user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","fills":[)"
                    R"({"coin":"BTC","px":"100","sz":"0.01","side":"B","time":1700000000002,"startPosition":"0","dir":"Open Long",)"
                    R"("closedPnl":"0","hash":"0x","oid":9,"crossed":true,"fee":"0","tid":1,"feeToken":"USDC"}]}})");
    fake_.send_text(R"({"channel":"orderUpdates","data":[{"order":{"coin":"BTC","side":"B","limitPx":"1","sz":"1","oid":9,)"
                    R"("timestamp":1,"origSz":"1"},"status":"canceled","statusTimestamp":1}]})");

    auto trade = next();
    ASSERT_TRUE(trade && trade->external() && trade->external()->trade());
    EXPECT_EQ(trade->external()->trade()->tid, 7u);
    auto bbo = next();
    ASSERT_TRUE(bbo);
    // The quote's time of 5 ms becomes 5000 microseconds.
    EXPECT_EQ(*bbo, (Event{ExternalEvent{ExternalEvent::Bbo{5000, 1.5, 1.6}}}));
    auto fill = next();
    ASSERT_TRUE(fill);
    EXPECT_EQ(*fill, (Event{OrderEvent{OrderEvent::EntryFilled{9, 100.0, 0.01, 1700000000002000,
                                                                 kelvane::delta::Direction::Long}}}));
    auto cancel = next();
    ASSERT_TRUE(cancel);
    // An order the exchange reports as `canceled` reaches the engine with the reason
    // `ExchangeReject`.
    EXPECT_EQ(*cancel, (Event{OrderEvent{OrderEvent::OrderCancelled{9, CancelReason::ExchangeReject}}}));
    EXPECT_TRUE(capture.contains("WebSocket connected (initial)", "kelvane::ingestion::websocket"));
}

// `t` and `close_time` are the candle's first and last millisecond. Only the close price `c`
// varies, so it serves as the mark by which the tests tell candles apart.
std::string candle_json(const std::string& interval, std::uint64_t t, std::uint64_t close_time, const std::string& c) {
    return R"({"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(close_time) + R"(,"s":"BTC","i":")" + interval +
           R"(","o":"1","c":")" + c + R"(","h":"1","l":"1","v":"1","n":1})";
}

TEST_F(MarketStreamTest, ReconnectBackfillsTheCandleGapAndRestartsTheOpenCandles) {
    // The clock reads D until the drop, D at the disconnect and D + 95 s from then on.
    const std::uint64_t d = 1'800'000'000'000;
    struct Clock {
        std::atomic<bool> armed{false};
        std::atomic<int> reads{0};
    };
    // Shared with the lambda, because the task keeps reading the clock until `TearDown`, when the
    // locals of this test are gone.
    auto clock = std::make_shared<Clock>();
    // Reads are counted only once `armed` is set, as the left side of `||` settles the matter
    // before that. The first armed read gives D, each later one D + 95 s.
    start([clock, d] { return (!clock->armed || clock->reads++ == 0 ? d : d + 95'000) * 1000; });
    // All four interval queries get this same reply. The gap runs from D to D + 95,000 ms: the
    // first candle closed at D - 1 and is too old, the second at D and just belongs to it, the
    // third closes at D + 119,999 and is still open.
    rest_->set_info_reply("candleSnapshot",
                          {200, "application/json",
                           "[" + candle_json("1m", d - 120'000, d - 1, "1") + "," +
                               candle_json("1m", d - 60'000, d, "2") + "," +
                               candle_json("1m", d + 60'000, d + 119'999, "3") + "]"});
    // The reply holds a candle closed before the gap, one closed in it and the one still forming
    // at the reconnect (D + 95 s): only the closed one of the gap is fed, once per interval.
    // A candle left open before the gap must not be reported after it.
    fake_.send_text(R"({"channel":"candle","data":)" + candle_json("1m", d - 60'000, d - 1, "7") + "}");
    fake_.send_text(R"({"channel":"bbo","data":{"coin":"BTC","time":5,"bbo":[{"px":"1.5","sz":"1","n":1},{"px":"1.6","sz":"1","n":1}]}})");
    auto marker = next();  // the candle before it has been taken
    ASSERT_TRUE(marker && marker->external() && marker->external()->bbo());
    platform::log::Capture capture;
    // Set right before the drop, because the first armed read has to be the one made at the
    // disconnect. A read in between would use up D and shift the measured gap.
    clock->armed = true;
    fake_.drop();

    const RsiInterval order[] = {RsiInterval::OneMinute, RsiInterval::FiveMinutes, RsiInterval::FifteenMinutes,
                                 RsiInterval::ThirtyMinutes};
    for (int i = 0; i < 4; ++i) {
        auto event = next();
        ASSERT_TRUE(event && event->external()) << i;
        // The reply says `1m` for every query, yet the events carry four different intervals: the
        // interval comes from the query, not from the candle's own field.
        EXPECT_EQ(*event->external(), (ExternalEvent{ExternalEvent::Candle{d * 1000, 2.0, order[i]}})) << i;
    }

    auto bodies = rest_->info_bodies();
    ASSERT_EQ(bodies.size(), 4u);
    // Milliseconds back from D: 100 candles for the two short intervals (100 x 60,000 and 100 x
    // 300,000) and 50 for the two long ones (50 x 900,000 and 50 x 1,800,000).
    const std::uint64_t spans[] = {6'000'000, 30'000'000, 45'000'000, 90'000'000};
    const char* names[] = {"1m", "5m", "15m", "30m"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(bodies[i].find(R"("interval":")" + std::string(names[i]) + "\""), std::string::npos) << bodies[i];
        EXPECT_NE(bodies[i].find(R"("startTime":)" + std::to_string(d - spans[i])), std::string::npos) << bodies[i];
        EXPECT_NE(bodies[i].find(R"("endTime":)" + std::to_string(d + 95'000)), std::string::npos) << bodies[i];
    }

    // The last event can be read before its log record is written, so the records need a wait of
    // their own.
    ASSERT_TRUE(wait_for([&] { return capture.messages().size() >= 6; }));
    auto logged = capture.events();
    auto reconnect = std::find_if(logged.begin(), logged.end(), [](const auto& e) {
        return e.message == "WebSocket reconnected — backfilling missed candles";
    });
    ASSERT_NE(reconnect, logged.end());
    ASSERT_EQ(reconnect->fields.size(), 1u);
    // Length of the gap in seconds, from D to D + 95 s.
    EXPECT_EQ(reconnect->fields[0].value, "95");
    auto complete = std::find_if(logged.begin(), logged.end(),
                                 [](const auto& e) { return e.message == "candle backfill complete"; });
    ASSERT_NE(complete, logged.end());
    // One candle fed out of the three in the reply. The search stops at the first such record,
    // which belongs to the first interval queried.
    EXPECT_EQ(complete->fields[0].value, "1");
    EXPECT_EQ(complete->fields[1].value, "OneMinute");

    // The live stream starts afresh: the first candle after the gap reports nothing, and the next
    // one reports it (not the candle that was open before the gap). A late update of the candle
    // the backfill fed is not fed again when the next candle opens.
    fake_.send_text(R"({"channel":"candle","data":)" + candle_json("1m", d - 60'000, d, "2.5") + "}");
    fake_.send_text(R"({"channel":"candle","data":)" + candle_json("1m", d + 60'000, d + 119'999, "4") + "}");
    fake_.send_text(R"({"channel":"candle","data":)" + candle_json("1m", d + 120'000, d + 179'999, "5") + "}");
    auto live = next();
    ASSERT_TRUE(live);
    // Had the backfilled candle been fed again, it would have come first, with the close 2.5; the
    // one left open before the gap would have shown 7.
    EXPECT_EQ(*live->external(), (ExternalEvent{ExternalEvent::Candle{(d + 119'999) * 1000, 4.0, RsiInterval::OneMinute}}));
}

// The reply has status 200 but is an object where a list is expected, so it is the decoding that
// fails. Four failures show that one bad interval does not stop the others, and that the queries
// are made even though this clock stands still and the gap is zero.
TEST_F(MarketStreamTest, FailedCandleQueryOnlySkipsItsInterval) {
    const std::uint64_t d = 1'800'000'000'000;
    start([d] { return d * 1000; });
    rest_->set_info_reply("candleSnapshot", {200, "application/json", R"({"not":"a list"})"});
    platform::log::Capture capture;
    fake_.drop();
    ASSERT_TRUE(wait_for([&] {
        auto m = capture.messages();
        return std::count(m.begin(), m.end(), "candle backfill failed") == 4;
    }));
    for (const auto& e : capture.events()) {
        if (e.message != "candle backfill failed") continue;
        EXPECT_EQ(e.level, platform::log::Level::Error);
        EXPECT_EQ(e.fields[0].name, "error");
        // Only the start of the text is fixed; what follows it may depend on the JSON parser.
        EXPECT_EQ(e.fields[0].value.rfind("error decoding response body", 0), 0u) << e.fields[0].value;
    }
}

// Besides the task's end this checks the server's side, where the session has to be over as well.
TEST_F(MarketStreamTest, EndsAndReleasesItsConnectionWhenTheEngineChannelCloses) {
    start();
    ASSERT_TRUE(fake_.wait_until([&] { return fake_.sessions() == 1; }));
    events_ = {};  // the engine has gone; the market is quiet
    EXPECT_TRUE(wait_for([&] { return task_.is_finished(); }));
    EXPECT_TRUE(fake_.wait_until([&] { return fake_.sessions_ended() == 1; }));
}

// The wait is 1000 ms doubled for every end after the first. The sixth would be 32,000 and is cut
// to 30,000. With 64 ends, plain doubling would no longer fit in 64 bits, so the limit has to hold
// there too.
TEST(StreamBackoff, DoublesFromOneSecondToThirtyAndNeverResets) {
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{1, 1000},  {2, 2000},  {3, 4000},  {4, 8000},
                                                             {5, 16000}, {6, 30000}, {7, 30000}, {64, 30000}};
    for (auto [ends, ms] : cases) EXPECT_EQ(kelvane::ingestion::stream_backoff_ms(ends), ms) << ends;
}

// The clock is a counter, so ticks 1, 2 and 3 show that it is read once per tick and that no tick
// is lost or reordered, even with a single slot in the channel.
TEST(Timer, TicksWithTheWallClockAndEndsWithTheChannel) {
    rt::Runtime runtime(2);
    auto [tx, rx] = rt::bounded<Event>(1);
    auto reads = std::make_shared<std::atomic<std::uint64_t>>(0);
    platform::log::Capture capture;
    auto task = rt::spawn(runtime.executor(), kelvane::ingestion::run_timer(std::move(tx), [reads] { return ++*reads; }));
    for (std::uint64_t i = 1; i <= 3; ++i) {
        auto event = rt::block_on(runtime, rt::timeout(30s, rx.recv()));
        ASSERT_TRUE(event && *event);
        EXPECT_EQ(**event, (Event{Event::Tick{i}}));
    }
    EXPECT_TRUE(capture.contains("Timer task started (100ms interval)", "kelvane::ingestion::timer"));
    // Closing the channel is the only way this test asks the timer to stop.
    rx = {};
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!task.is_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(task.is_finished());
    runtime.shutdown();
}

}  // namespace
