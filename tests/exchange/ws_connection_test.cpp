#include "exchange/hypercore/ws/connection.hpp"

#include "tests/support/fake_exchange/fake_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

namespace rt = platform::rt;
namespace ws = quandrel::hypercore::ws;
namespace types = quandrel::hypercore::types;
using fake_exchange::Admission;
using fake_exchange::FakeExchange;
using platform::log::Level;
using namespace std::chrono_literals;

ws::Subscription trades(const std::string& coin) { return types::Subscription::Trades{coin}; }

std::string subscribe_text(const std::string& subscription) {
    return R"({"method":"subscribe","subscription":)" + subscription + "}";
}
std::string trades_text(const std::string& coin) { return subscribe_text(R"({"type":"trades","coin":")" + coin + R"("})"); }

bool is_subscribe(const std::string& m) { return m.rfind(R"({"method":"subscribe")", 0) == 0; }

std::vector<std::string> subscribes(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(out), is_subscribe);
    return out;
}

long count_of(const std::vector<std::string>& messages, const std::string& text) {
    return std::count(messages.begin(), messages.end(), text);
}

// A connection on a two-worker runtime against a loopback fake, with every log record of the
// connection kept. Waits are event-driven; their limits only bound a failing test.
class ConnectionTest : public ::testing::Test {
protected:
    static constexpr auto kLimit = 30s;

    void TearDown() override {
        connection_.reset();
        if (started_) {
            EXPECT_TRUE(wait_for([&] { return ended_.load(); })) << "connection task still running";
        }
        runtime_.shutdown();
    }

    void start(const std::string& url, ws::TestSettings settings = {}) {
        settings.log_observer = [this](Level level, const std::string& text) {
            std::lock_guard lock(mutex_);
            // Records naming a huge subscription are kept short.
            logs_.emplace_back(level, text.substr(0, 4096));
        };
        settings.on_task_end = [this] { ended_ = true; };
        connection_.emplace(runtime_.executor(), url, std::move(settings));
        started_ = true;
    }

    static ws::TestSettings with_ca(const std::string& ca) {
        ws::TestSettings settings;
        settings.extra_ca_pem = ca;
        return settings;
    }

    std::optional<ws::Event> next() {
        auto event = rt::block_on(runtime_, rt::timeout(kLimit, connection_->next()));
        if (!event) {
            std::string trail;
            for (const auto& [level, text] : logs()) trail += "\n  " + text;
            ADD_FAILURE() << "no event; log:" << trail;
            return std::nullopt;
        }
        return std::move(*event);
    }

    // The next event that is not a message (messages are skipped).
    std::optional<ws::Event> next_marker() {
        for (;;) {
            auto event = next();
            if (!event || !event->message()) return event;
        }
    }

    std::vector<std::pair<Level, std::string>> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<std::string> logs_starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& [level, text] : logs())
            if (text.rfind(prefix, 0) == 0) out.push_back(text);
        return out;
    }
    bool logged(Level level, const std::string& text) {
        auto all = logs();
        return std::find(all.begin(), all.end(), std::make_pair(level, text)) != all.end();
    }

    static bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = kLimit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return condition();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    rt::Runtime runtime_{2};
    std::optional<ws::Connection> connection_;
    std::atomic<bool> ended_{false};
    bool started_ = false;
    std::mutex mutex_;
    std::vector<std::pair<Level, std::string>> logs_;
};

TEST(BackoffDelay, DoublesFrom500AndStopsAt5000) {
    const std::pair<std::uint32_t, long> cases[] = {{0, 500},  {1, 1000}, {2, 2000},     {3, 4000},
                                                    {4, 5000}, {5, 5000}, {31, 5000}, {0xffffffffu, 5000}};
    for (auto [attempts, ms] : cases) EXPECT_EQ(ws::backoff_delay(attempts).count(), ms) << attempts;
}

TEST_F(ConnectionTest, ConnectsAndSendsQueuedSubscriptionsOnceInOrder) {
    FakeExchange fake;
    start(fake.ws_url());
    connection_->subscribe(trades("HYPE"));
    connection_->subscribe(trades("BTC"));
    connection_->subscribe(trades("HYPE"));
    // Subscriptions that differ in any field are both sent.
    connection_->subscribe(types::Subscription::Candle{"HYPE", "1m"});
    connection_->subscribe(types::Subscription::Candle{"HYPE", "5m"});
    auto first = next();
    ASSERT_TRUE(first && first->connected());

    ASSERT_TRUE(fake.wait_until([&] { return subscribes(fake.messages()).size() == 4; }));
    EXPECT_EQ(subscribes(fake.messages()),
              (std::vector<std::string>{trades_text("HYPE"), trades_text("BTC"),
                                        subscribe_text(R"({"type":"candle","coin":"HYPE","interval":"1m"})"),
                                        subscribe_text(R"({"type":"candle","coin":"HYPE","interval":"5m"})")}));
    ASSERT_TRUE(wait_for([&] { return logged(Level::Debug, "Already subscribed to Trades { coin: \"HYPE\" }"); }));
    // The first ping goes out at once.
    EXPECT_TRUE(fake.wait_until([&] { return count_of(fake.messages(), R"({"method":"ping"})") == 1; }));
    EXPECT_TRUE(logged(Level::Debug, "Connected to " + fake.ws_url()));

    auto hs = fake.handshakes().at(0);
    EXPECT_EQ(hs.header("Sec-WebSocket-Extensions"), "permessage-deflate");
    EXPECT_EQ(hs.target, "/ws");

    // A subscription response reaches the caller; the exchange's ping is answered and its pong
    // swallowed.
    fake.send_text(R"({"channel":"ping"})");
    fake.send_text(R"({"channel":"pong"})");
    fake.send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":"HYPE"}}})");
    auto event = next();
    ASSERT_TRUE(event && event->message());
    EXPECT_EQ(event->message()->incoming.payload, ws::Incoming::Payload(types::Outgoing(types::Outgoing::Subscribe{trades("HYPE")})));
    EXPECT_TRUE(fake.wait_until([&] { return count_of(fake.messages(), R"({"method":"pong"})") == 1; }));
    EXPECT_EQ(fake.sessions(), 1);
}

TEST_F(ConnectionTest, ResubscribesInOrderBeforeQueuedCommandsAfterADrop) {
    FakeExchange fake;
    ws::TestSettings settings;
    settings.backoff_scale = 10.0;
    start(fake.ws_url(), settings);
    for (const char* coin : {"A", "B", "C"}) connection_->subscribe(trades(coin));
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return subscribes(fake.messages()).size() == 3; }));

    fake.set_admission(Admission::Refuse);
    fake.drop();
    ASSERT_TRUE(next_marker()->disconnected());
    connection_->subscribe(trades("D"));
    connection_->subscribe(trades("A"));
    ASSERT_TRUE(wait_for([&] { return !logs_starting("Reconnecting in").empty(); }));
    fake.set_admission(Admission::Accept);
    ASSERT_TRUE(next_marker()->connected());

    ASSERT_TRUE(fake.wait_until([&] { return subscribes(fake.session_messages(1)).size() == 4; }));
    EXPECT_EQ(subscribes(fake.session_messages(1)),
              (std::vector<std::string>{trades_text("A"), trades_text("B"), trades_text("C"), trades_text("D")}));
    EXPECT_TRUE(logged(Level::Debug, "Re-subscribing to 3 channels"));
    EXPECT_TRUE(logged(Level::Debug, "Re-subscribing to trades(B)"));
    EXPECT_TRUE(logged(Level::Warn, "Disconnected from " + fake.ws_url() + ", attempting to reconnect..."));
}

TEST_F(ConnectionTest, GivesUpAfterTwoUnansweredPingsAndReconnectsAtOnce) {
    FakeExchange fake;
    fake.set_answer_pings(false);
    ws::TestSettings settings;
    settings.ping_period = 100ms;
    // The connection counts as having lasted, so its loss is not a failure.
    settings.stable_after = 0ms;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(next_marker()->disconnected());
    // However late the ticks come, the third finds two pings unanswered.
    EXPECT_TRUE(fake.wait_until([&] { return count_of(fake.session_messages(0), R"({"method":"ping"})") == 2; }));
    EXPECT_TRUE(logged(Level::Warn, "Missed 2 pongs, reconnecting..."));
    ASSERT_TRUE(next_marker()->connected());
    // The new attempt followed without any back-off.
    EXPECT_TRUE(logs_starting("Reconnecting in").empty());
}

TEST_F(ConnectionTest, AnsweredPingsKeepTheConnection) {
    FakeExchange fake;
    // A pong may take up to about two periods before the connection is given up: far more than a
    // loopback round trip on a loaded machine.
    ws::TestSettings settings;
    settings.ping_period = 500ms;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return count_of(fake.session_messages(0), R"({"method":"ping"})") >= 3; }));
    EXPECT_EQ(fake.sessions(), 1);
    EXPECT_TRUE(logs_starting("Missed").empty());
}

TEST_F(ConnectionTest, BacksOffWithDoublingCappedDelaysAndResetsAfterSuccess) {
    FakeExchange fake;
    fake.set_admission(Admission::Refuse);
    ws::TestSettings settings;
    settings.backoff_scale = 100.0;
    settings.stable_after = 0ms;  // every connection lasts long enough
    start(fake.ws_url(), settings);
    ASSERT_TRUE(wait_for([&] { return logs_starting("Reconnecting in").size() >= 6; }));
    auto backoffs = logs_starting("Reconnecting in");
    backoffs.resize(6);
    EXPECT_EQ(backoffs, (std::vector<std::string>{
                            "Reconnecting in 500ms (attempt 1)", "Reconnecting in 1000ms (attempt 2)",
                            "Reconnecting in 2000ms (attempt 3)", "Reconnecting in 4000ms (attempt 4)",
                            "Reconnecting in 5000ms (attempt 5)", "Reconnecting in 5000ms (attempt 6)"}));
    auto errors = logs_starting("Unable to connect to " + fake.ws_url() + ": ");
    EXPECT_GE(errors.size(), 6u);
    // Each error record comes right before its back-off record.
    auto all = logs();
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i].second.rfind("Reconnecting in", 0) == 0) {
            EXPECT_EQ(all[i - 1].first, Level::Error);
            EXPECT_EQ(all[i].first, Level::Debug);
        }
    }

    fake.set_admission(Admission::Accept);
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    {
        std::lock_guard lock(mutex_);
        logs_.clear();
    }
    fake.set_admission(Admission::Refuse);
    fake.drop();
    ASSERT_TRUE(next_marker()->disconnected());
    ASSERT_TRUE(wait_for([&] { return !logs_starting("Reconnecting in").empty(); }));
    EXPECT_EQ(logs_starting("Reconnecting in").front(), "Reconnecting in 500ms (attempt 1)");
}

// A server that completes every handshake and drops the connection at once: each such connection
// counts as a failed attempt, so the waits grow as for refused attempts instead of the task
// reconnecting at once, without end.
TEST_F(ConnectionTest, ConnectionsDroppedAtOnceKeepCountingTowardTheBackOff) {
    FakeExchange fake;
    fake.set_admission(Admission::Flap);
    ws::TestSettings settings;
    settings.backoff_scale = 100.0;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(wait_for([&] { return logs_starting("Reconnecting in").size() >= 6; }));
    auto backoffs = logs_starting("Reconnecting in");
    backoffs.resize(6);
    EXPECT_EQ(backoffs, (std::vector<std::string>{
                            "Reconnecting in 500ms (attempt 1)", "Reconnecting in 1000ms (attempt 2)",
                            "Reconnecting in 2000ms (attempt 3)", "Reconnecting in 4000ms (attempt 4)",
                            "Reconnecting in 5000ms (attempt 5)", "Reconnecting in 5000ms (attempt 6)"}));
    // Every connection was made (and marked) before it was lost.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(next_marker()->connected()) << i;
        ASSERT_TRUE(next_marker()->disconnected()) << i;
    }
    // One back-off record per lost connection: no connection followed another without a wait.
    const auto all = logs();
    int lost = 0, waits = 0;
    for (const auto& [level, text] : all) {
        if (text.rfind("Disconnected from ", 0) == 0) ++lost;
        if (text.rfind("Reconnecting in", 0) == 0) {
            ++waits;
            EXPECT_EQ(waits, lost) << "a back-off without a lost connection before it";
        }
        if (text.rfind("Connected to ", 0) == 0) {
            EXPECT_EQ(lost, waits) << "a connection made at once after a lost one";
        }
    }
    EXPECT_TRUE(logs_starting("Unable to connect").empty());
}

// At the real delays the flapping server sees a handful of connections in its first seconds, far
// below the exchange's 30 new connections a minute (without the back-off it saw hundreds a second).
TEST_F(ConnectionTest, FlappingServerIsNotHammered) {
    FakeExchange fake;
    fake.set_admission(Admission::Flap);
    start(fake.ws_url());
    // Attempts at 0, 0.5, 1.5 and 3.5 s: the fourth is the event waited for.
    ASSERT_TRUE(fake.wait_until([&] { return fake.attempts() >= 4; }));
    const auto times = fake.attempt_times();
    ASSERT_GE(times.size(), 4u);
    EXPECT_GE(times[3] - times[0], 3s);
    EXPECT_LE(fake.attempts(), 5);
}

TEST_F(ConnectionTest, AbandonsAHangingAttemptAtTheConnectLimit) {
    FakeExchange fake;
    fake.set_admission(Admission::Hang);
    ws::TestSettings settings;
    settings.connect_limit = 200ms;
    settings.backoff_scale = 100.0;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(wait_for([&] { return !logs_starting("Reconnecting in").empty(); }));
    auto timeouts = logs_starting("Connection timeout to " + fake.ws_url() + ": ");
    ASSERT_FALSE(timeouts.empty());
    EXPECT_NE(timeouts[0].find("deadline has elapsed"), std::string::npos) << timeouts[0];
    EXPECT_EQ(logs_starting("Reconnecting in").front(), "Reconnecting in 500ms (attempt 1)");
    fake.set_admission(Admission::Accept);
    EXPECT_TRUE(next()->connected());
}

TEST_F(ConnectionTest, BadFramesAreLoggedAndDroppedWhileTheConnectionStays) {
    FakeExchange fake;
    start(fake.ws_url());
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    fake.send_text(R"({"channel":"nosuch","data":1})");
    fake.send_text("not json");
    fake.send_binary(std::string("\x00\x01\"z", 4));
    // About 3 MiB.
    constexpr std::size_t kCoins = 150'000;
    std::string huge = R"({"channel":"allMids","data":{"mids":{)";
    for (std::size_t i = 0; i < kCoins; ++i) huge += (i ? R"(,"C)" : R"("C)") + std::to_string(i) + R"(":"1.5")";
    huge += "}}}";
    fake.send_text(huge);
    auto event = next();
    ASSERT_TRUE(event && event->message());
    auto* mids = std::get_if<ws::Incoming::AllMids>(&event->message()->incoming.payload);
    ASSERT_NE(mids, nullptr);
    EXPECT_EQ(mids->mids.size(), kCoins);

    auto parse_errors = logs_starting("unable to parse: ");
    ASSERT_EQ(parse_errors.size(), 2u);
    EXPECT_EQ(parse_errors[0].rfind(R"(unable to parse: {"channel":"nosuch","data":1}: unknown variant `nosuch`)", 0), 0u);
    EXPECT_TRUE(logged(Level::Warn, R"(Hyperliquid sent a binary msg? b"\x00\x01\"z")"));
    EXPECT_EQ(fake.sessions(), 1);
    EXPECT_TRUE(logs_starting("Disconnected").empty());
}

// A frame that does not decode is logged by its first 1 KiB (cut between characters) and its
// length, however long it is; the same holds for a frame that is not text.
TEST_F(ConnectionTest, LongBadFramesAreLoggedByTheirFirstKibibyteAndLength) {
    FakeExchange fake;
    start(fake.ws_url());
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    // 29 bytes of head, then two-byte characters: byte 1024 is the second byte of one of them.
    std::string text = R"({"channel":"nosuch", "data":")";
    while (text.size() < 2 * 1024 * 1024) text += "\xc3\xa9";
    text += R"("})";
    fake.send_text(text);
    fake.send_binary(std::string(3 * 1024 * 1024, 'z'));
    fake.send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":"HYPE"}}})");
    auto event = next();
    ASSERT_TRUE(event && event->message());

    auto parse_errors = logs_starting("unable to parse: ");
    ASSERT_EQ(parse_errors.size(), 1u);
    const std::string expected_head = "unable to parse: " + text.substr(0, 1023) + "... (" + std::to_string(text.size()) +
                                      " bytes): unknown variant `nosuch`";
    EXPECT_EQ(parse_errors[0].substr(0, expected_head.size()), expected_head);
    EXPECT_LT(parse_errors[0].size(), 2048u);

    auto binary = logs_starting("Hyperliquid sent a binary msg? ");
    ASSERT_EQ(binary.size(), 1u);
    EXPECT_EQ(binary[0], "Hyperliquid sent a binary msg? b\"" + std::string(1024, 'z') + "\"... (3145728 bytes)");
    EXPECT_EQ(fake.sessions(), 1);
}

TEST_F(ConnectionTest, InvalidUtf8EndsTheConnection) {
    FakeExchange fake;
    start(fake.ws_url());
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    fake.send_text("{\"channel\":\"trades\",\"data\":\"\xff\"}");
    ASSERT_TRUE(next_marker()->disconnected());
    ASSERT_TRUE(next_marker()->connected());
    EXPECT_TRUE(logs_starting("unable to parse").empty());
}

TEST_F(ConnectionTest, SecureConnectionWithTheTestCa) {
    FakeExchange fake({.tls = true});
    start(fake.ws_url(), with_ca(fake.ca_pem()));
    connection_->subscribe(trades("HYPE"));
    ASSERT_TRUE(next()->connected());
    EXPECT_TRUE(fake.wait_until([&] { return subscribes(fake.messages()).size() == 1; }));
}

TEST_F(ConnectionTest, SecureConnectionToAWrongHostNameIsRefused) {
    FakeExchange fake({.tls = true});
    std::string url = "wss://127.0.0.1:" + std::to_string(fake.port()) + "/ws";
    start(url, with_ca(fake.ca_pem()));
    ASSERT_TRUE(wait_for([&] { return !logs_starting("Reconnecting in").empty(); }));
    auto errors = logs_starting("Unable to connect to " + url + ": ");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("TLS handshake"), std::string::npos) << errors[0];
    EXPECT_EQ(fake.sessions(), 0);
}

// A send that cannot finish (a peer that stopped reading) loses the connection, for a new
// subscription and for a stored one sent again; the subscription stays stored and is sent again once
// the connection is made again.
TEST_F(ConnectionTest, StalledSendsDisconnectAndKeepTheSubscription) {
    FakeExchange fake({.tls = false, .deflate = false});
    // No ping after the first one, which goes out at once: only the sends can end a connection.
    ws::TestSettings settings;
    settings.send_limit = 300ms;
    settings.ping_period = 1h;
    start(fake.ws_url(), settings);
    connection_->subscribe(trades("A"));
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return subscribes(fake.messages()).size() == 1; }));

    fake.set_reading(false);
    connection_->subscribe(trades(std::string(16 * 1024 * 1024, 'H')));
    ASSERT_TRUE(next_marker()->disconnected());
    EXPECT_FALSE(logs_starting("Subscribing: ").empty());
    ASSERT_TRUE(next_marker()->connected());
    ASSERT_TRUE(next_marker()->disconnected());
    EXPECT_FALSE(logs_starting("Failed to re-subscribe to trades(HHHH").empty());

    // The stored subscriptions were sent again, first the small one then the stalled one.
    EXPECT_TRUE(logged(Level::Debug, "Re-subscribing to 2 channels"));
    EXPECT_FALSE(logs_starting("Re-subscribing to trades(HHHH").empty());
    fake.set_reading(true);
}

// Reads `count` messages, alternately through a select that a short deadline may win and through
// a wait with a short time-out: both give up waits for events all the time.
rt::Task<std::vector<std::string>> read_impatiently(ws::Connection& connection, std::size_t count,
                                                    std::atomic<int>& abandoned) {
    std::vector<std::string> texts;
    for (int round = 0; texts.size() < count; ++round) {
        std::optional<ws::Event> event;
        if (round % 2 == 0) {
            auto ready = co_await rt::select(connection.events(), rt::after(50us));
            if (ready.index() == 1) {
                ++abandoned;
                continue;
            }
            event = std::move(std::get<0>(ready));
        } else {
            auto ready = co_await rt::timeout(50us, connection.next());
            if (!ready) {
                ++abandoned;
                continue;
            }
            event = std::move(*ready);
        }
        if (!event) break;
        if (auto* message = event->message()) {
            if (auto* echo = std::get_if<types::Outgoing>(&message->incoming.payload)) texts.push_back(types::to_json(*echo));
        }
    }
    co_return texts;
}

TEST_F(ConnectionTest, AbandonedWaitsForEventsLoseNothing) {
    FakeExchange fake;
    start(fake.ws_url());
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));

    constexpr std::size_t kCount = 300;
    std::atomic<int> abandoned{0};
    auto reader = rt::spawn(runtime_.executor(), read_impatiently(*connection_, kCount, abandoned));
    ASSERT_TRUE(wait_for([&] { return abandoned.load() > 0; }));
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < kCount; ++i) {
        sent.push_back(trades_text("C" + std::to_string(i)));
        fake.send_text(R"({"channel":"subscriptionResponse","data":)" + sent.back() + "}");
        // Gaps between bursts, so waits are given up between messages too.
        if (i % 20 == 19) std::this_thread::sleep_for(1ms);
    }
    auto texts = rt::block_on(runtime_, rt::timeout(kLimit, reader.join()));
    ASSERT_TRUE(texts && *texts) << "reader did not finish";
    EXPECT_EQ(**texts, sent);
}

// Releasing the handle ends the task in every state.
TEST_F(ConnectionTest, ReleaseWhileConnectedClosesTheSocketWithoutAMarker) {
    FakeExchange fake;
    start(fake.ws_url());
    ASSERT_TRUE(next()->connected());
    connection_.reset();
    EXPECT_TRUE(wait_for([&] { return ended_.load(); }));
    EXPECT_TRUE(fake.wait_until([&] { return fake.sessions_ended() == 1; }));
    EXPECT_TRUE(logs_starting("Disconnected").empty());
}

TEST_F(ConnectionTest, ReleaseWhileConnectingEndsTheTask) {
    FakeExchange fake;
    fake.set_admission(Admission::Hang);
    ws::TestSettings settings;
    settings.connect_limit = 1h;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(fake.wait_until([&] { return fake.attempts() == 1; }));
    connection_.reset();
    EXPECT_TRUE(wait_for([&] { return ended_.load(); }));
    EXPECT_TRUE(logs_starting("Connection timeout").empty());
}

TEST_F(ConnectionTest, ReleaseWhileBackingOffEndsTheTask) {
    FakeExchange fake;
    fake.set_admission(Admission::Refuse);
    ws::TestSettings settings;
    settings.backoff_scale = 0.001;  // 500 s
    start(fake.ws_url(), settings);
    ASSERT_TRUE(wait_for([&] { return !logs_starting("Reconnecting in").empty(); }));
    connection_.reset();
    EXPECT_TRUE(wait_for([&] { return ended_.load(); }));
    EXPECT_EQ(fake.attempts(), 1);
}

TEST_F(ConnectionTest, ReleaseDuringAStalledSendEndsTheTask) {
    FakeExchange fake({.tls = false, .deflate = false});
    ws::TestSettings settings;
    settings.send_limit = 1h;
    start(fake.ws_url(), settings);
    ASSERT_TRUE(next()->connected());
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    fake.set_reading(false);
    connection_->subscribe(trades(std::string(16 * 1024 * 1024, 'H')));
    // Most likely the send is under way by now; the task must end either way.
    std::this_thread::sleep_for(100ms);
    connection_.reset();
    EXPECT_TRUE(wait_for([&] { return ended_.load(); }));
    EXPECT_TRUE(logs_starting("Subscribing").empty());
    fake.set_reading(true);
}

TEST_F(ConnectionTest, ReleaseBeforeAnyAttemptEndsTheTask) {
    start("ws://127.0.0.1:1/ws");
    connection_.reset();
    EXPECT_TRUE(wait_for([&] { return ended_.load(); }));
}

}  // namespace
