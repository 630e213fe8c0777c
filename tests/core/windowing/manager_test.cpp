/*
 * Drives WindowManager through its two inputs: trades, which fill volume, dollar and tick windows,
 * and clock ticks, which close time windows. Each call returns the windows it closed, and the
 * tests compare that list and the state left in windows(). Together they fix the closing rule: a
 * window closes at most once per call, a trade window keeps the excess over its threshold, and a
 * time window restarts at the tick that closed it.
 */
#include "core/windowing/manager.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace kelvane::windowing;

// Copies the result into a vector so that it can be compared with a wanted list, order included.
std::vector<ClosedWindow> list(const ClosedWindows& closed) { return {closed.begin(), closed.end()}; }

TEST(WindowManager, DefaultConfigs) {
    const std::vector<WindowConfig> want{
        {5.0, WindowKind::Time, 0},    {30.0, WindowKind::Time, 1},   {300.0, WindowKind::Time, 2},
        {10.0, WindowKind::Volume, 0}, {50.0, WindowKind::Volume, 1}, {1'000'000.0, WindowKind::Dollar, 0},
        {100.0, WindowKind::Tick, 0},
    };
    EXPECT_EQ(default_window_configs(), want);
    // The second argument becomes the start of the windows, which the loop below reads back as 0.
    WindowManager m(default_window_configs(), 0);
    ASSERT_EQ(m.windows().size(), 7u);
    for (const auto& w : m.windows()) {
        EXPECT_EQ(w.acc, 0.0);
        EXPECT_EQ(w.start, 0u);
    }
    EXPECT_EQ(debug_text(WindowKind::Time), "Time");
    EXPECT_EQ(debug_text(WindowKind::Volume), "Volume");
    EXPECT_EQ(debug_text(WindowKind::Dollar), "Dollar");
    EXPECT_EQ(debug_text(WindowKind::Tick), "Tick");
}

struct Trade {
    double size, price;
};

// Runs each case on a manager with a single window, so the accumulator and the closing trades
// belong to that window alone.
TEST(WindowManager, TradeWindows) {
    struct Case {
        const char* name;
        WindowConfig config;
        std::vector<Trade> trades;
        std::vector<int> closes_at;  // trade indexes that closed the window
        double acc;                  // after the last trade
    };
    // A close takes the threshold off once, however large the trade. A volume of 25 against 10
    // leaves 15, still over the threshold, so the next trade of 0.001 makes 15.001, closes again
    // and leaves 5.001. In the dollar case 600,000 twice is 1,200,000, which leaves 200,000.
    const Case cases[] = {
        {"volume 4 + 4 + 4 closes on the third, keeps 2", {10.0, WindowKind::Volume, 0}, {{4, 1}, {4, 1}, {4, 1}},
         {2}, 2.0},
        {"volume exactly at the threshold closes", {10.0, WindowKind::Volume, 0}, {{10, 1}}, {0}, 0.0},
        {"volume 25 closes once and keeps 15", {10.0, WindowKind::Volume, 0}, {{25, 1}}, {0}, 15.0},
        {"after 25 any trade closes again", {10.0, WindowKind::Volume, 0}, {{25, 1}, {0.001, 1}}, {0, 1}, 5.001},
        {"dollar uses size × price", {1'000'000.0, WindowKind::Dollar, 0}, {{10, 60'000}, {10, 60'000}}, {1},
         200'000.0},
        {"time windows ignore trades", {5.0, WindowKind::Time, 0}, {{1e9, 1e9}}, {}, 0.0},
    };
    for (const auto& c : cases) {
        WindowManager m(std::vector<WindowConfig>{c.config}, 0);
        std::vector<int> closes;
        for (std::size_t i = 0; i < c.trades.size(); ++i) {
            const auto closed = m.on_trade(c.trades[i].size, c.trades[i].price);
            if (!closed.empty()) {
                // Stops the test before closed[0] is read if more than one close came back for the
                // single window.
                ASSERT_EQ(closed.size(), 1u) << c.name;
                EXPECT_EQ(closed[0], (ClosedWindow{c.config.kind, c.config.id})) << c.name;
                closes.push_back(static_cast<int>(i));
            }
        }
        EXPECT_EQ(closes, c.closes_at) << c.name;
        EXPECT_DOUBLE_EQ(m.windows()[0].acc, c.acc) << c.name;
    }
}

// A tick window adds 1 per trade whatever its size: with a size of 1e6, counting volume would
// close it on the first trade. After 250 trades two closes have taken 200, leaving 50.
TEST(WindowManager, TickWindowClosesEveryHundredthTrade) {
    WindowManager m(std::vector<WindowConfig>{{100.0, WindowKind::Tick, 0}}, 0);
    std::vector<int> closes;
    for (int i = 1; i <= 250; ++i)
        if (!m.on_trade(1e6, 1.0).empty()) closes.push_back(i);
    EXPECT_EQ(closes, (std::vector<int>{100, 200}));
    EXPECT_EQ(m.windows()[0].acc, 50.0);
}

TEST(WindowManager, EngineWindowsOnTicks) {
    constexpr std::uint64_t first = 1'765'000'000'000'000;  // any time after the epoch
    struct Step {
        std::uint64_t now;
        std::vector<ClosedWindow> closed;
    };
    // Times are in microseconds, thresholds in seconds. The first tick is far past the start of 0,
    // so all three windows close once and restart there. The 5-second window then closes at
    // +5,000,000, and +9,999,999 is one microsecond short of its next close. At +30,000,000 it has
    // run for 25 seconds but still closes only once.
    const std::vector<Step> steps{
        {first, {{WindowKind::Time, 0}, {WindowKind::Time, 1}, {WindowKind::Time, 2}}},
        {first + 4'900'000, {}},
        {first + 4'999'999, {}},
        {first + 5'000'000, {{WindowKind::Time, 0}}},
        {first + 9'999'999, {}},
        {first + 30'000'000, {{WindowKind::Time, 0}, {WindowKind::Time, 1}}},
        {first + 29'000'000, {}},  // a clock stepping back closes nothing
        {first + 300'000'000, {{WindowKind::Time, 0}, {WindowKind::Time, 1}, {WindowKind::Time, 2}}},
    };
    WindowManager m(default_window_configs(), 0);
    // The steps share one manager and build on each other, so their order matters; a failure
    // prints the offset from the first tick.
    for (const auto& s : steps) EXPECT_EQ(list(m.on_tick(s.now)), s.closed) << s.now - first;
    // The start is the time of the closing tick, not the old start plus 5 seconds.
    EXPECT_EQ(m.windows()[0].start, first + 300'000'000);
}

TEST(WindowManager, EngineWindowsOnOneTradeInOrder) {
    WindowManager m(default_window_configs(), 0);
    // 60 coins at 20,000: both volume windows and the dollar window close; the tick window does not.
    const std::vector<ClosedWindow> want{{WindowKind::Volume, 0}, {WindowKind::Volume, 1}, {WindowKind::Dollar, 0}};
    const auto closed = m.on_trade(60.0, 20'000.0);
    EXPECT_EQ(list(closed), want);
    // Three closes fit without spilling, unlike the six in the next test.
    EXPECT_FALSE(closed.spilled());
    // Indexes follow the order of default_window_configs(). The trade adds 60 to both volume
    // windows, leaving 60 - 10 = 50 and 60 - 50 = 10, and 1,200,000 to the dollar window, leaving
    // 200,000.
    EXPECT_EQ(m.windows()[3].acc, 50.0);
    EXPECT_EQ(m.windows()[4].acc, 10.0);
    EXPECT_EQ(m.windows()[5].acc, 200'000.0);
    EXPECT_EQ(m.windows()[6].acc, 1.0);
}

// Six tick windows with a threshold of 1 all close on one trade, which pushes the result into its
// spilled form; size, indexing and config order must hold there as well.
TEST(WindowManager, MoreThanFourClosesKeepTheirOrder) {
    std::vector<WindowConfig> configs;
    for (std::uint8_t id = 0; id < 6; ++id) configs.push_back({1.0, WindowKind::Tick, id});
    WindowManager m(configs, 0);
    const auto closed = m.on_trade(1.0, 1.0);
    ASSERT_EQ(closed.size(), 6u);
    EXPECT_TRUE(closed.spilled());
    for (std::uint8_t id = 0; id < 6; ++id) EXPECT_EQ(closed[id], (ClosedWindow{WindowKind::Tick, id}));
}

}  // namespace
