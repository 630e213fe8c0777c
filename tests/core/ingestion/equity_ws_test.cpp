/*
 * Runs the equity WebSocket task against a loopback exchange and checks the events it emits, the
 * log records it writes, and when it reconnects or ends. A test scripts the fake, calls `start`,
 * then watches the event channel, the captured log and the messages the fake received. Whatever is
 * to shape the first connection has to be set before `start`, because the task may connect as soon
 * as it is spawned. Dropping the receiver is what tells the task to finish, and `TearDown` relies
 * on that.
 */
#include "core/ingestion/equity_ws.hpp"

#include "platform/log.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

namespace rt = platform::rt;
using fake_exchange::Admission;
using fake_exchange::FakeExchange;
using kelvane::events::Event;
using kelvane::ingestion::EquitySettings;
using platform::log::Level;
using namespace std::chrono_literals;

// The same address is spelled out in `account_frame` and in the subscription reply, so the frames
// speak of the account the task subscribed to.
const auto kUser = *quandrel::eth::Address::from_hex("0x5e9ee1089755c3435139848e47e6635505d5a13a");
constexpr std::string_view kTarget = "kelvane::ingestion::equity_ws";

// `positions` is pasted unquoted into the JSON array, so it must be empty or hold complete JSON
// elements. `account_value` lands inside quotes and appears twice, in the cross-margin summary and
// in the overall one.
std::string account_frame(const std::string& account_value, const std::string& positions = "") {
    auto summary = R"({"accountValue":")" + account_value +
                   R"(","totalNtlPos":"0.0","totalRawUsd":"0.0","totalMarginUsed":"0.0"})";
    return R"({"channel":"clearinghouseState","data":{"dex":"","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a",)"
           R"("clearinghouseState":{"assetPositions":[)" +
           positions + R"(],"crossMaintenanceMarginUsed":"0.0","crossMarginSummary":)" + summary +
           R"(,"marginSummary":)" + summary + R"(,"time":1700000000123,"withdrawable":"0.0"}}})";
}

// The equity task on a two-worker runtime against the loopback fake, with fast waits. Its log
// records are captured; waits are event-driven and their limits only bound a failing test.
class EquityStreamTest : public ::testing::Test {
protected:
    static constexpr auto kLimit = 30s;

    // The receiver goes first: the task ends by itself once the channel is closed, so waiting
    // before that would run into the limit. The handle is invalid if the test never got as far as
    // spawning the task. Shutdown comes after the wait, so the task still has running workers to
    // finish on.
    void TearDown() override {
        events_ = {};
        if (task_.valid()) {
            EXPECT_TRUE(wait_for([&] { return task_.is_finished(); })) << "equity task still running";
        }
        runtime_.shutdown();
    }

    // `url` and `closed_poll` are overwritten here whatever the test passed in; the other settings
    // stay as given.
    void start(EquitySettings settings = {}) {
        auto [tx, rx] = rt::bounded<Event>(1024);
        // The fixture has to own the receiver. Left as a local it would be destroyed when `start`
        // returns, which closes the channel and ends the task.
        events_ = std::move(rx);
        settings.url = fake_.ws_url();
        // Tests finish by dropping the receiver and waiting for the task, so this poll is kept
        // short.
        settings.closed_poll = 20ms;
        task_ = rt::spawn(runtime_.executor(),
                          kelvane::ingestion::run_equity_ws(std::move(tx), kUser, "BTC", false, std::move(settings)));
    }

    std::optional<Event> next() {
        // There are two levels to check: the outer one is empty when the time limit ran out, the
        // inner one when the channel is closed and drained. Both record a failure and give
        // nullopt, so callers assert on the result before they dereference it.
        auto event = rt::block_on(runtime_, rt::timeout(kLimit, events_.recv()));
        if (!event || !*event) {
            ADD_FAILURE() << "no event";
            return std::nullopt;
        }
        return std::move(**event);
    }

    // Matches the whole message text and keeps the order of logging, which the tests that compare
    // record after record depend on. Filtering on the target keeps out records of other modules.
    std::vector<platform::log::Event> logged(std::string_view message) const {
        std::vector<platform::log::Event> out;
        for (auto& e : capture_.events())
            if (e.message == message && e.target == kTarget) out.push_back(e);
        return out;
    }

    static bool wait_for(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!condition()) {
            // The condition is tried once more at the deadline, so one that came true during the
            // last sleep still counts.
            if (std::chrono::steady_clock::now() >= deadline) return condition();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Members are destroyed in reverse order, so the handle, the receiver and the runtime go
    // before the fake and the capture that the task uses.
    platform::log::Capture capture_;
    FakeExchange fake_;
    rt::Runtime runtime_{2};
    rt::Receiver<Event> events_;
    rt::JoinHandle<void> task_;
};

// The frames that should yield nothing are sent ahead of the good one. As the channel keeps its
// order, reading 1500.5 as the first event shows that none of them produced one.
TEST_F(EquityStreamTest, SubscribesAndTurnsAccountStatesIntoEvents) {
    start();
    ASSERT_TRUE(fake_.wait_until([&] { return !fake_.messages().empty(); }));
    EXPECT_EQ(fake_.messages()[0], kelvane::ingestion::equity_subscription_text(kUser));
    EXPECT_EQ(logged("equity WebSocket connected").size(), 1u);

    fake_.send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"clearinghouseState","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"}}})");
    fake_.send_text("not json");
    fake_.send_binary("\x01\x02");
    // Right channel, incomplete state: this frame accounts for the single parse warning expected
    // below. The plain text and the binary frame must not add to that count.
    fake_.send_text(R"({"channel":"clearinghouseState","data":{"clearinghouseState":{"time":1}}})");
    fake_.send_text(account_frame("0"));  // equity 0: nothing
    fake_.send_protocol_ping("p1");
    fake_.send_text(account_frame("1500.5"));

    auto event = next();
    ASSERT_TRUE(event && event->equity_update());
    // The frame's time of 1700000000123 ms comes out in microseconds, as 1700000000123000.
    EXPECT_EQ(*event->equity_update(), (Event::EquityUpdate{1500.5, 1700000000123000, 0.0, 0.0}));
    auto parse_failures = logged("failed to parse clearinghouseState data");
    ASSERT_EQ(parse_failures.size(), 1u);
    EXPECT_EQ(parse_failures[0].level, Level::Warn);
    EXPECT_EQ(parse_failures[0].fields[0].name, "error");
    EXPECT_TRUE(fake_.wait_until([&] { return fake_.protocol_pongs() == 1; }));
    EXPECT_TRUE(logged("equity WebSocket error, reconnecting").empty());
}

// The records carry the nominal wait, while `backoff_scale` shortens the real one. Three waits lie
// before the fourth record, nominally 1000 + 2000 + 4000 = 7000 ms.
TEST_F(EquityStreamTest, RefusedConnectionsBackOffDoubling) {
    fake_.set_admission(Admission::Refuse);
    EquitySettings settings;
    settings.backoff_scale = 100;
    start(settings);
    // More attempts may follow before the log is read, hence at least four; only the first four
    // are compared.
    ASSERT_TRUE(wait_for([&] { return logged("equity WebSocket error, reconnecting").size() >= 4; }));
    auto errors = logged("equity WebSocket error, reconnecting");
    const char* waits[] = {"1000", "2000", "4000", "8000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(errors[i].level, Level::Error);
        ASSERT_EQ(errors[i].fields.size(), 2u);
        EXPECT_EQ(errors[i].fields[0].name, "error");
        EXPECT_EQ(errors[i].fields[1].name, "backoff_ms");
        EXPECT_EQ(errors[i].fields[1].value, waits[i]);
    }
}

// An attempt that hangs must be given up after `connect_limit` and then take the same path as a
// refused one, with an error record and a back-off.
TEST_F(EquityStreamTest, ConnectingIsTimeLimited) {
    fake_.set_admission(Admission::Hang);
    EquitySettings settings;
    settings.connect_limit = 200ms;
    settings.backoff_scale = 100;
    start(settings);
    ASSERT_TRUE(wait_for([&] { return !logged("equity WebSocket error, reconnecting").empty(); }));
    auto error = logged("equity WebSocket error, reconnecting")[0].fields[0].value;
    EXPECT_NE(error.find("deadline has elapsed"), std::string::npos) << error;
}

// A connection that is made but closed at once still doubles the wait. It is logged as a warning
// without an error field, so the wait is field 0 here and not field 1.
TEST_F(EquityStreamTest, ServerThatClosesAtOnceIsNotHammered) {
    fake_.set_admission(Admission::Close);
    EquitySettings settings;
    settings.backoff_scale = 100;
    start(settings);
    ASSERT_TRUE(wait_for([&] { return logged("equity WebSocket disconnected, reconnecting").size() >= 4; }));
    auto ends = logged("equity WebSocket disconnected, reconnecting");
    const char* waits[] = {"1000", "2000", "4000", "8000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ends[i].level, Level::Warn);
        ASSERT_EQ(ends[i].fields.size(), 1u) << i;
        EXPECT_EQ(ends[i].fields[0].value, waits[i]);
    }
    EXPECT_TRUE(logged("equity WebSocket error, reconnecting").empty());
}

TEST_F(EquityStreamTest, CleanEndOfALongConnectionReconnectsAtOnce) {
    EquitySettings settings;
    settings.min_clean_life = 50ms;
    start(settings);
    // The subscription is sent after the connection counts as made; from its arrival on, the
    // connection outlives `min_clean_life`.
    ASSERT_TRUE(fake_.wait_until([&] { return fake_.session_messages(0).size() == 1; }));
    // Twice `min_clean_life`, which leaves a margin over the 50 ms.
    std::this_thread::sleep_for(100ms);
    fake_.close();
    ASSERT_TRUE(fake_.wait_until([&] { return fake_.sessions() == 2; }));
    auto ends = logged("equity WebSocket disconnected, reconnecting");
    ASSERT_EQ(ends.size(), 1u);
    // A record without fields means that no wait was announced, which is how an immediate
    // reconnect shows in the log.
    EXPECT_TRUE(ends[0].fields.empty());
    // The new connection subscribes again.
    EXPECT_TRUE(fake_.wait_until([&] { return fake_.session_messages(1).size() == 1; }));
}

TEST_F(EquityStreamTest, SilencePingsThenFails) {
    fake_.set_answer_pings(false);
    EquitySettings settings;
    settings.ping_after = 100ms;
    settings.silence_limit = 300ms;
    settings.backoff_scale = 100;
    start(settings);
    ASSERT_TRUE(wait_for([&] { return !logged("equity WebSocket error, reconnecting").empty(); }));
    auto messages = fake_.session_messages(0);
    // The subscription and one ping. With 100 ms to a ping and 300 ms to failure a second ping
    // would have had time to go out, so this also pins down that a silence is pinged once.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], R"({"method":"ping"})");
    auto error = logged("equity WebSocket error, reconnecting")[0].fields[0].value;
    EXPECT_EQ(error.rfind("no frame received for", 0), 0u) << error;
}

// Four messages are the subscription and three pings. An unanswered ping is not repeated, as the
// test before shows, so the later pings prove that the answers counted as received frames.
TEST_F(EquityStreamTest, AnsweredPingsKeepTheConnection) {
    EquitySettings settings;
    settings.ping_after = 50ms;
    settings.silence_limit = 5s;
    start(settings);
    ASSERT_TRUE(fake_.wait_until([&] { return fake_.session_messages(0).size() >= 4; }));  // three pings
    EXPECT_EQ(fake_.sessions(), 1);
    EXPECT_TRUE(logged("equity WebSocket error, reconnecting").empty());
}

// No frame arrives and no event is due, so the task cannot learn of the closed channel from a
// failed send.
TEST_F(EquityStreamTest, EndsWhenTheEngineChannelClosesWhileIdle) {
    start();
    ASSERT_TRUE(fake_.wait_until([&] { return fake_.sessions() == 1; }));
    events_ = {};
    ASSERT_TRUE(wait_for([&] { return task_.is_finished(); }));
    // Both records are looked up in one list, because their order matters as well: first the
    // disconnect, then the shutdown.
    auto messages = capture_.messages();
    auto warn = std::find(messages.begin(), messages.end(), "equity WebSocket disconnected, reconnecting");
    auto info = std::find(messages.begin(), messages.end(), "equity WebSocket shutting down (engine channel closed)");
    ASSERT_NE(warn, messages.end());
    ASSERT_NE(info, messages.end());
    EXPECT_LT(warn, info);
    EXPECT_TRUE(fake_.wait_until([&] { return fake_.sessions_ended() == 1; }));
}

// The receiver is dropped during the unscaled wait, so the back-off path has to notice the closed
// channel and log the shutdown too.
TEST_F(EquityStreamTest, EndsWhenTheEngineChannelClosesWhileBackingOff) {
    fake_.set_admission(Admission::Refuse);
    start();  // the first wait is a whole second
    ASSERT_TRUE(wait_for([&] { return !logged("equity WebSocket error, reconnecting").empty(); }));
    events_ = {};
    ASSERT_TRUE(wait_for([&] { return task_.is_finished(); }));
    EXPECT_EQ(logged("equity WebSocket shutting down (engine channel closed)").size(), 1u);
}

}  // namespace
