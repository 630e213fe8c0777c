/*
 * Covers the push notifications from text to request: the wording of entries and exits, the
 * escaping of the topic in the address, the bounded queue, and sending over HTTP to a loopback
 * server. The text functions are called directly. `fire` only puts a notification in the queue and
 * a task on the given executor sends it later, so the sending test has to wait for requests and
 * log records.
 */
#include "core/notify/notifier.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/http_server/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace kelvane::notify;
using namespace std::chrono_literals;
using test_http::LoopbackHttpServer;
using test_http::Reply;
using test_http::Request;

TEST(NotifierTexts, EntryAndExitMessages) {
    auto entry = entry_notification("LONG", 97000.456, 970.4, "sweep_reversal", "BTC");
    EXPECT_EQ(entry.title, "BTC LONG entry filled");
    // The amount is cut to whole dollars and the price rounded to two decimals.
    EXPECT_EQ(entry.message, "$970 @ 97000.46\nSetup: sweep_reversal");
    EXPECT_EQ(entry.priority, 3);

    struct Case {
        const char* name;
        double pnl, equity;
        const char* title;
        int priority;
    };
    // The percentage is taken of the equity before the trade, which is equity minus profit. For
    // the loss that is 987.654 + 12.346 = 1000, so -1.2346 shows as -1.2%. In the last case only
    // 0.005 is left as a base, and the result is 0.0% rather than a huge figure. A loss raises the
    // priority to 4.
    const Case cases[] = {
        {"loss", -12.346, 987.654, "ETH SHORT exit | -12.35 USDC (-1.2%)", 4},
        {"zero", 0.0, 1000.0, "ETH SHORT exit | +0.00 USDC (+0.0%)", 3},
        {"gain", 25.0, 1025.0, "ETH SHORT exit | +25.00 USDC (+2.5%)", 3},
        {"no equity before the trade", 5.0, 5.005, "ETH SHORT exit | +5.00 USDC (+0.0%)", 3},
    };
    for (const auto& c : cases) {
        ExitNotice notice{"SHORT", "book_absorption", "ETH", 3000.0, 2990.5, 2990.5, c.pnl, c.equity};
        auto n = exit_notification(notice);
        EXPECT_EQ(n.title, c.title) << c.name;
        EXPECT_EQ(n.priority, c.priority) << c.name;
        // 2990.5 is an exact tie and prints as 2990, since formatting rounds halves to the even
        // digit.
        EXPECT_EQ(n.message, "$2990 | 3000.00 -> 2990.50\nSetup: book_absorption | Equity: " +
                                 fmt::format("{:.2f}", c.equity))
            << c.name;
    }
}

TEST(NotifierTexts, TopicIsOnePathSegment) {
    struct Case {
        const char* topic;
        const char* address;
    };
    // A plain slash would start another segment, and `?` or `#` would end the path. Two dots are
    // escaped because URL handling would resolve them as the parent directory. Characters outside
    // ASCII are escaped byte by byte, so the accented letter gives two escapes.
    const Case cases[] = {
        {"zentrova-btc", "https://push.example/zentrova-btc"},
        {"a/b?c#d", "https://push.example/a%2Fb%3Fc%23d"},
        {"..", "https://push.example/%2E%2E"},
        {"", "https://push.example/"},
        {"k\xC3\xA9 y", "https://push.example/k%C3%A9%20y"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish_address("https://push.example", c.topic), c.address) << c.topic;
}

// The sender's own runtime, joined at the end of each test so nothing outlives it.
class NotifierRun : public ::testing::Test {
protected:
    platform::rt::Runtime runtime{2};
    NotifierSettings settings(const std::string& base_url) {
        return NotifierSettings{.base_url = base_url, .executor = runtime.executor()};
    }
};

TEST_F(NotifierRun, TokenAndDefaultTopic) {
    platform::log::Capture capture;
    platform::env::set_overlay({});
    // The overlay does not hide a token set in the real environment, so the check runs only where
    // there is none.
    if (!std::getenv("NTFY_TOKEN")) EXPECT_FALSE(Notifier::from_env("BTC").has_value());

    LoopbackHttpServer server([](const Request&) { return Reply{200, "text/plain", ""}; });
    platform::env::set_overlay({{"NTFY_TOKEN", ""}});
    {
        auto notifier = Notifier::from_env("BTC", settings(server.base_url()));
        ASSERT_TRUE(notifier.has_value());
    }
    platform::env::set_overlay({{"NTFY_TOKEN", "tk"}, {"NTFY_TOPIC", "mine"}});
    { auto notifier = Notifier::from_env("BTC", settings(server.base_url())); }
    // The overlay outlasts the test unless it is cleared, and later tests would see these values.
    platform::env::set_overlay({});

    std::vector<std::string> topics;
    for (const auto& e : capture.events())
        if (e.message == "ntfy notifier enabled") topics.push_back(e.fields.at(0).value);
    // Without a topic in the environment the name is built from the coin in lower case; a topic
    // that is set wins over it.
    EXPECT_EQ(topics, (std::vector<std::string>{"zentrova-btc", "mine"}));
}

TEST(NotifierQueue, SixtyFifthIsDroppedWithOneWarning) {
    platform::log::Capture capture;
    auto [tx, rx] = platform::rt::bounded<Notification>(Notifier::kQueueCapacity);
    // No sender is attached and nothing reads the queue while the loop fires, so the 65th
    // notification is certain to find it full.
    auto notifier = Notifier::over_queue(std::move(tx));
    for (int i = 0; i < 65; ++i) notifier.fire("t" + std::to_string(i), "m", 3);
    int warnings = 0;
    for (const auto& e : capture.events())
        if (e.message == "ntfy channel full, dropping notification" && e.level == platform::log::Level::Warn) ++warnings;
    EXPECT_EQ(warnings, 1);
    int queued = 0;
    while (auto n = rx.try_recv()) EXPECT_EQ(n->title, "t" + std::to_string(queued++));
    EXPECT_EQ(queued, 64);
}

// Against a loopback push service: headers and body as sent; a 429 and an unsendable title are
// logged and the next notification still goes out.
TEST_F(NotifierRun, SendsInOrderAndSurvivesFailures) {
    platform::log::Capture capture;
    std::atomic<int> served{0};
    LoopbackHttpServer server([&](const Request&) {
        // Only the first request is turned down. The counter is atomic because the handler does
        // not run on the test's thread.
        return Reply{served++ == 0 ? 429u : 200u, "text/plain", ""};
    });
    {
        auto notifier = Notifier::start("tok", "a/b", settings(server.base_url()));
        notifier.fire("first", "body one", 3);
        // A line break cannot be part of a header value, so this one fails before a request is
        // made. That is why three notifications lead to two requests.
        notifier.fire("bad\r\nX-Injected: 1", "body two", 4);
        notifier.exit_filled(ExitNotice{"LONG", "unknown", "BTC", 100.0, 99.0, 99.0, -1.0, 99.0});
    }
    for (int i = 0; i < 1000 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    // The failed send never reaches the server, so its log record has to be awaited separately.
    // Each of the two loops gives up after about 10 s.
    for (int i = 0; i < 1000 && !capture.contains("ntfy send error"); ++i) std::this_thread::sleep_for(10ms);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/a%2Fb");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[0].header("Title"), "first");
    EXPECT_EQ(reqs[0].header("Priority"), "3");
    EXPECT_EQ(reqs[0].body, "body one");
    // Equity 99 after a loss of 1 means 100 before it, hence -1.0%.
    EXPECT_EQ(reqs[1].header("Title"), "BTC LONG exit | -1.00 USDC (-1.0%)");
    EXPECT_EQ(reqs[1].header("Priority"), "4");
    EXPECT_EQ(reqs[1].header("X-Injected"), "");

    bool saw_429 = false;
    for (const auto& e : capture.events())
        if (e.message == "ntfy request failed") saw_429 = e.fields.at(0).value == "429";
    EXPECT_TRUE(saw_429);
    EXPECT_TRUE(capture.contains("ntfy send error", kLogTarget));
}

}  // namespace
