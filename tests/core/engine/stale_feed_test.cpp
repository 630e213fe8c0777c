/*
 * Checks when StaleFeedWatch raises, repeats and clears its alarm as on_evaluation is told how
 * many trades arrived. A zero lengthens the quiet streak and a positive count ends it; flag,
 * streak and log records are compared after each run.
 */
#include "core/engine/stale_feed.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::engine::StaleFeedWatch;
using platform::log::Level;

// A script of evaluations: runs of quiet evaluations and busy ones, with the flag and the log
// records expected after each run.
TEST(StaleFeedWatch, AlarmsAfterThirtyQuietEvaluationsRemindsEverySixtiethAndRecovers) {
    struct Step {
        const char* name;
        int quiet;         // evaluations without a trade
        bool then_trade;   // one evaluation with trades after them
        bool stale;
        std::uint32_t streak;
        std::vector<std::pair<Level, std::string>> logs;
    };
    // Order matters, since the streak carries over from row to row: 29 + 1 = 30, + 29 = 59, + 1 =
    // 60, + 60 = 120.
    const Step steps[] = {
        {"29 quiet", 29, false, false, 29, {}},
        {"30th quiet raises the alarm", 1, false, true, 30,
         {{Level::Error, "no trades received for 30 seconds — feed may be dead"}}},
        {"up to 59: silent", 29, false, true, 59, {}},
        {"60th reminds", 1, false, true, 60, {{Level::Warn, "feed still stale, waiting for reconnect"}}},
        {"120th reminds again", 60, false, true, 120, {{Level::Warn, "feed still stale, waiting for reconnect"}}},
        {"a trade clears it", 0, true, false, 0, {{Level::Info, "feed recovered — trades flowing again"}}},
        {"a quiet spell shorter than 30 after trades", 20, true, false, 0, {}},
    };
    StaleFeedWatch watch;
    for (const auto& s : steps) {
        // A new capture per step, so that only records logged during that step are counted.
        platform::log::Capture capture;
        for (int i = 0; i < s.quiet; ++i) watch.on_evaluation(0);
        if (s.then_trade) watch.on_evaluation(3);
        EXPECT_EQ(watch.stale(), s.stale) << s.name;
        EXPECT_EQ(watch.stale_seconds(), s.streak) << s.name;
        auto events = capture.events();
        // ASSERT, because the loop indexes s.logs by the number of events.
        ASSERT_EQ(events.size(), s.logs.size()) << s.name;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].level, s.logs[i].first) << s.name;
            EXPECT_EQ(events[i].message, s.logs[i].second) << s.name;
            EXPECT_EQ(events[i].target, "kelvane::engine::dispatch") << s.name;
            ASSERT_EQ(events[i].fields.size(), 1u) << s.name;
        }
    }
}

TEST(StaleFeedWatch, RecoveryReportsTheStreakItEnds) {
    StaleFeedWatch watch;
    for (int i = 0; i < 45; ++i) watch.on_evaluation(0);
    // Opened after the quiet run, so the alarm raised at 30 is not among the events and the
    // recovery is the only one.
    platform::log::Capture capture;
    watch.on_evaluation(1);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, "stale_seconds");
    EXPECT_EQ(events[0].fields[0].value, "45");
}

}  // namespace
