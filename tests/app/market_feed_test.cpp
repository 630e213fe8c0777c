// The market-price feed against two loopback fake exchanges (one per network): mids reach the
// watch, then the page event, then `get_mid_prices`; repeated and unchanged frames; reconnects;
// network switches.
#include "app/commands/invoke.hpp"
#include "app/market_feed.hpp"
#include "app/network.hpp"
#include "app/state.hpp"
#include "exchange/json/value.hpp"
#include "platform/log.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace rt = platform::rt;
namespace market_feed = velmora_app::market_feed;
using fake_exchange::FakeExchange;
using platform::shell::AppCore;
using platform::shell::AppHandle;
using quandrel::hypercore::Chain;
using velmora_app::MidPrices;
using velmora_app::Network;
using namespace std::chrono_literals;

constexpr const char* kSubscribe = R"({"method":"subscribe","subscription":{"type":"allMids"}})";

// {"channel":"allMids","data":{"mids":{...}}} (with `extra` members put into data first).
std::string all_mids(const std::vector<std::pair<std::string, std::string>>& mids, const std::string& extra = "") {
    std::string text = R"({"channel":"allMids","data":{)" + extra + R"("mids":{)";
    for (std::size_t i = 0; i < mids.size(); ++i) {
        text += (i ? "," : "") + ("\"" + mids[i].first + "\":\"" + mids[i].second + "\"");
    }
    return text + "}}}";
}

MidPrices parse_map(const std::string& json) {
    MidPrices out;
    auto value = quandrel::json::Value::parse(json);
    if (!value.ok() || !value->is_object()) {
        ADD_FAILURE() << "not a JSON object: " << json;
        return out;
    }
    for (const auto& member : value->as_object()) out[member.key] = member.value.as_number().as_double();
    return out;
}

struct PageEvent {
    std::string name;
    std::string payload;
    bool watch_held_it = false;  // the watch already held this map when the event went out
};

// The feed on a two-worker runtime with the page's events recorded and the network set to the
// mainnet; the mainnet fake and the testnet fake are the two endpoints.
class MarketFeedTest : public ::testing::Test {
protected:
    void SetUp() override { velmora_app::network::set(Network::Mainnet); }
    void TearDown() override { runtime_.shutdown(); }

    void start(std::chrono::milliseconds pause = 200ms) {
        auto [tx, rx] = rt::watch<MidPrices>(MidPrices{});
        state_ = std::make_shared<velmora_app::AppState>(nullptr, std::move(rx));
        core_ = std::make_shared<AppCore>();
        core_->spawner = [](std::function<void()> task) { task(); };
        core_->states.manage(state_);
        core_->emitter = [this](std::string name, std::string payload) {
            const bool held = parse_map(payload) == state_->mid_prices.get();
            std::lock_guard lock(mutex_);
            events_.push_back(PageEvent{std::move(name), std::move(payload), held});
        };
        market_feed::Settings settings;
        settings.executor = runtime_.executor();
        settings.endpoint = [this](Chain chain) {
            std::lock_guard lock(mutex_);
            endpoints_.push_back(chain);
            return chain == Chain::Mainnet ? mainnet_.ws_url() : testnet_.ws_url();
        };
        settings.reconnect_pause = pause;
        settings.unconnected_network_check = 100ms;
        settings.connection.emplace();
        rt::spawn(runtime_.executor(), market_feed::run(AppHandle(core_), std::move(tx), std::move(settings)));
    }

    std::vector<PageEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool wait_events(std::size_t n) {
        return mainnet_.wait_until([&] { return events().size() >= n; });
    }
    // Sends a frame on `fake` and waits for the page event it makes.
    PageEvent publish(FakeExchange& fake, const std::string& frame) {
        const std::size_t before = events().size();
        fake.send_text(frame);
        if (!wait_events(before + 1)) {
            ADD_FAILURE() << "no event for " << frame;
            return {};
        }
        return events()[before];
    }
    // Messages the feed logged, in order.
    std::vector<platform::log::Event> feed_logs() const {
        std::vector<platform::log::Event> out;
        for (auto& e : capture_.events())
            if (e.target == market_feed::kLogTarget) out.push_back(std::move(e));
        return out;
    }
    long logged(const std::string& message) const {
        const auto logs = feed_logs();
        return std::count_if(logs.begin(), logs.end(), [&](const auto& e) { return e.message == message; });
    }
    // The page command `get_mid_prices`, dispatched as the bridge does.
    std::string get_mid_prices() {
        std::promise<std::string> answer;
        platform::shell::Invocation call{"get_mid_prices", "{}", "main",
                                         platform::shell::Responder([&](bool ok, std::string text) {
                                             answer.set_value((ok ? "" : "error: ") + text);
                                         }),
                                         AppHandle(core_)};
        EXPECT_TRUE(velmora_app::commands::invoke_handler(call));
        return answer.get_future().get();
    }
    bool subscribed(FakeExchange& fake, int session) {
        return fake.wait_until([&] {
            const auto m = fake.session_messages(session);
            return std::count(m.begin(), m.end(), kSubscribe) == 1;
        });
    }

    platform::log::Capture capture_;
    FakeExchange mainnet_;
    FakeExchange testnet_;
    rt::Runtime runtime_{2};
    std::shared_ptr<velmora_app::AppState> state_;
    std::shared_ptr<AppCore> core_;
    std::mutex mutex_;
    std::vector<PageEvent> events_;
    std::vector<Chain> endpoints_;
};

TEST_F(MarketFeedTest, EachAllMidsMessageReplacesTheWatchedMapThenReachesThePage) {
    start();
    ASSERT_TRUE(subscribed(mainnet_, 0));
    ASSERT_TRUE(mainnet_.wait_until([&] { return logged("market feed connected") == 1; }));
    // Nothing published before the first message: the command answers {} and the page got nothing.
    EXPECT_EQ(get_mid_prices(), "{}");
    EXPECT_TRUE(events().empty());

    struct Case {
        const char* name;
        std::string frame;
        MidPrices expected;
    };
    const Case cases[] = {
        {"five coins (the message's dex plays no part)",
         all_mids({{"BTC", "97000.5"}, {"ETH", "3500.25"}, {"SOL", "180"}, {"@107", "0.000012"}, {"PURR/USDC", "0.2"}},
                  R"("dex":"xyz",)"),
         {{"BTC", 97000.5}, {"ETH", 3500.25}, {"SOL", 180.0}, {"@107", 0.000012}, {"PURR/USDC", 0.2}}},
        {"three coins replace the five whole",
         all_mids({{"BTC", "97001"}, {"ETH", "3500.25"}, {"kPEPE", "0.01"}}),
         {{"BTC", 97001.0}, {"ETH", 3500.25}, {"kPEPE", 0.01}}},
        {"the same three again", all_mids({{"BTC", "97001"}, {"ETH", "3500.25"}, {"kPEPE", "0.01"}}),
         {{"BTC", 97001.0}, {"ETH", 3500.25}, {"kPEPE", 0.01}}},
        // Names from outside stay data: quotes, backslashes and markup arrive as the exchange wrote them.
        {"names that need escaping", all_mids({{R"(A\"B)", "1"}, {R"(C\\D)", "2"}, {"</script><b>", "3"}}),
         {{"A\"B", 1.0}, {"C\\D", 2.0}, {"</script><b>", 3.0}}},
        {"an empty map", all_mids({}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = state_->mid_prices;  // a receiver that has seen everything so far
        seen.mark_seen();
        const PageEvent event = publish(mainnet_, c.frame);
        EXPECT_EQ(event.name, "market-prices");
        EXPECT_EQ(parse_map(event.payload), c.expected) << event.payload;
        EXPECT_TRUE(event.watch_held_it);
        EXPECT_TRUE(seen.has_changed()) << "every update counts as a change, equal prices included";
        EXPECT_EQ(state_->mid_prices.get(), c.expected);
        EXPECT_EQ(parse_map(get_mid_prices()), c.expected);
    }
    // Whole prices keep their ".0" on the way to the page.
    EXPECT_EQ(publish(mainnet_, all_mids({{"BTC", "97000"}})).payload, R"({"BTC":97000.0})");
    EXPECT_EQ(get_mid_prices(), R"({"BTC":97000.0})");

    // Other channels are passed over: the next event is the next allMids message's.
    mainnet_.send_text(R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"allMids"}}})");
    mainnet_.send_text(R"({"channel":"trades","data":[]})");
    const std::size_t before = events().size();
    const PageEvent next = publish(mainnet_, all_mids({{"ETH", "1"}}));
    EXPECT_EQ(next.payload, R"({"ETH":1.0})");
    EXPECT_EQ(events().size(), before + 1);
    EXPECT_EQ(mainnet_.sessions(), 1);
    EXPECT_EQ(testnet_.attempts(), 0);
}

TEST_F(MarketFeedTest, ALostConnectionHealsItselfAndTheFeedGoesOn) {
    start();
    ASSERT_TRUE(subscribed(mainnet_, 0));
    publish(mainnet_, all_mids({{"BTC", "1"}}));
    mainnet_.drop();
    ASSERT_TRUE(mainnet_.wait_until([&] { return logged("market feed connected") == 2; }));
    // The connection re-sends the subscription by itself, once; the feed adds none.
    ASSERT_TRUE(subscribed(mainnet_, 1));
    EXPECT_EQ(publish(mainnet_, all_mids({{"BTC", "2"}})).payload, R"({"BTC":2.0})");

    std::vector<std::pair<platform::log::Level, std::string>> seen;
    for (const auto& e : feed_logs()) {
        EXPECT_TRUE(e.fields.empty()) << e.message;
        seen.emplace_back(e.level, e.message);
    }
    using platform::log::Level;
    const std::vector<std::pair<Level, std::string>> expected{{Level::Info, "market feed connected"},
                                                              {Level::Warn, "market feed disconnected"},
                                                              {Level::Info, "market feed connected"}};
    EXPECT_EQ(seen, expected);
    // The watch kept the last map through the loss.
    EXPECT_EQ(state_->mid_prices.get(), (MidPrices{{"BTC", 2.0}}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(endpoints_, std::vector<Chain>{Chain::Mainnet});
}

TEST_F(MarketFeedTest, ANetworkSwitchDropsTheNextMessageAndMovesToTheOtherEndpointAfterThePause) {
    constexpr auto kPause = 300ms;
    start(kPause);
    ASSERT_TRUE(subscribed(mainnet_, 0));
    publish(mainnet_, all_mids({{"BTC", "1"}}));

    velmora_app::network::set(Network::Testnet);
    const auto switched = std::chrono::steady_clock::now();
    mainnet_.send_text(all_mids({{"BTC", "2"}}));
    ASSERT_TRUE(mainnet_.wait_until([&] { return logged("network changed, reconnecting market feed") == 1; }));
    ASSERT_TRUE(subscribed(testnet_, 0));
    const auto attempts = testnet_.attempt_times();
    ASSERT_FALSE(attempts.empty());
    EXPECT_GE(attempts.front() - switched, kPause);
    // The old connection is released after the pause.
    EXPECT_TRUE(mainnet_.wait_until([&] { return mainnet_.sessions_ended() == 1; }));

    // The dropped message was published nowhere; the testnet's first one is.
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(state_->mid_prices.get(), (MidPrices{{"BTC", 1.0}}));
    EXPECT_EQ(publish(testnet_, all_mids({{"BTC", "3"}})).payload, R"({"BTC":3.0})");
    EXPECT_EQ(parse_map(get_mid_prices()), (MidPrices{{"BTC", 3.0}}));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(endpoints_, (std::vector<Chain>{Chain::Mainnet, Chain::Testnet}));
}

TEST_F(MarketFeedTest, SwitchingTheNetworkBackAndForthBetweenMessagesChangesNothing) {
    start();
    ASSERT_TRUE(subscribed(mainnet_, 0));
    publish(mainnet_, all_mids({{"BTC", "1"}}));
    velmora_app::network::set(Network::Testnet);
    velmora_app::network::set(Network::Mainnet);
    EXPECT_EQ(publish(mainnet_, all_mids({{"BTC", "2"}})).payload, R"({"BTC":2.0})");
    EXPECT_EQ(logged("network changed, reconnecting market feed"), 0);
    EXPECT_EQ(mainnet_.sessions(), 1);
    EXPECT_EQ(testnet_.attempts(), 0);
}

// A network that cannot be reached sends no message that could bring a switch to light; the feed
// still follows the page to the other network.
TEST_F(MarketFeedTest, AFeedWhoseNetworkCannotBeReachedStillFollowsASwitch) {
    testnet_.set_admission(fake_exchange::Admission::Refuse);
    velmora_app::network::set(Network::Testnet);
    start();
    ASSERT_TRUE(testnet_.wait_until([&] { return testnet_.attempts() >= 1; }));
    velmora_app::network::set(Network::Mainnet);
    ASSERT_TRUE(subscribed(mainnet_, 0));
    EXPECT_EQ(publish(mainnet_, all_mids({{"BTC", "5"}})).payload, R"({"BTC":5.0})");
    EXPECT_EQ(logged("network changed, reconnecting market feed"), 1);
    EXPECT_EQ(logged("market feed connected"), 1);
    EXPECT_EQ(testnet_.sessions(), 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(endpoints_, (std::vector<Chain>{Chain::Testnet, Chain::Mainnet}));
}

}  // namespace
