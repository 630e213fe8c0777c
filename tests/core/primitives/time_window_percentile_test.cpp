/*
 * Checks a structure that keeps timed samples, counts them in a histogram and ranks a value
 * against them. The tests push samples, then read back which entries are held, the histogram's
 * range and the ranks. A push can evict old entries and refit the range, so the results depend on
 * the order of all pushes before. The table tests build a fresh object per case to keep cases
 * independent.
 */
#include "core/primitives/time_window_percentile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using kelvane::primitives::TimeWindowPercentile;

// A sample evicted without lowering its bin, or lost in a rebuild, makes this sum differ from
// size().
std::uint64_t hist_total(const TimeWindowPercentile& p) {
    std::uint64_t sum = 0;
    for (auto c : p.hist()) sum += c;
    return sum;
}

struct Push {
    std::uint64_t t;
    double x;
};

// An entry leaves only when its age exceeds the window. With a window of 10, the push at 13 finds
// ages 12, 11 and 10, so 1 and 2 leave and 3 stays. The push at 50 after 100 must not wrap the
// unsigned age into a huge one.
TEST(TimeWindowPercentile, Eviction) {
    struct Case {
        const char* name;
        std::uint64_t window_us;
        std::vector<Push> pushes;
        std::vector<std::uint64_t> held_times;
    };
    const Case cases[] = {
        {"exactly W old stays", 1000, {{1000, 1.0}, {2000, 2.0}}, {1000, 2000}},
        {"W + 1 µs old leaves", 1000, {{1000, 1.0}, {2001, 2.0}}, {2001}},
        {"before W µs have passed nothing leaves", 1000, {{0, 1.0}, {500, 2.0}, {1000, 3.0}}, {0, 500, 1000}},
        {"several leave at once", 10, {{1, 1.0}, {2, 2.0}, {3, 3.0}, {13, 4.0}}, {3, 13}},
        {"an earlier time evicts nothing", 10, {{100, 1.0}, {50, 2.0}}, {100, 50}},
        {"everything leaves", 10, {{1, 1.0}, {2, 2.0}, {100, 3.0}}, {100}},
    };
    for (const auto& c : cases) {
        TimeWindowPercentile p(200, c.window_us);
        for (const auto& push : c.pushes) p.push(push.t, push.x);
        std::vector<std::uint64_t> held;
        // Entries are indexed in push order, so the comparison below checks order as well as
        // content.
        for (std::size_t i = 0; i < p.size(); ++i) held.push_back(p.entry(i).time_us);
        EXPECT_EQ(held, c.held_times) << c.name;
        EXPECT_EQ(p.total(), p.size()) << c.name;
        EXPECT_EQ(hist_total(p), p.size()) << c.name;
    }
}

// A value outside the range widens it: 13 against [8, 12] spans [8, 13], and 0.2 × 5 is added on
// each side, giving [7, 14].
TEST(TimeWindowPercentile, RangeRebuilds) {
    struct Case {
        const char* name;
        std::vector<Push> pushes;
        double lo, hi;
    };
    const Case cases[] = {
        {"first push", {{0, 10.0}}, 8.0, 12.0},
        {"inside the range", {{0, 10.0}, {1, 11.0}}, 8.0, 12.0},
        {"outside the range", {{0, 10.0}, {1, 13.0}}, 7.0, 14.0},
        // All evicted: rebuilt around 11 and the old range [8, 12]: margin 0.2 × 4.
        {"eviction emptied the queue", {{0, 10.0}, {1000, 11.0}}, 7.2, 12.8},
    };
    for (const auto& c : cases) {
        TimeWindowPercentile p(200, 100);
        for (const auto& push : c.pushes) p.push(push.t, push.x);
        EXPECT_DOUBLE_EQ(p.lo(), c.lo) << c.name;
        EXPECT_DOUBLE_EQ(p.hi(), c.hi) << c.name;
    }
}

TEST(TimeWindowPercentile, PeriodicRebuildEvery500Pushes) {
    TimeWindowPercentile p(200, 1'000'000'000);
    p.push(0, 0.0);  // [-1, 1]
    for (int i = 1; i < 499; ++i) p.push(static_cast<std::uint64_t>(i), 0.5);
    EXPECT_DOUBLE_EQ(p.lo(), -1.0);
    p.push(499, 0.5);  // the 500th: min 0, max 0.5, margin 0.05
    // The periodic refit forgets the old range and uses a tenth of the span as margin, not 0.2.
    EXPECT_DOUBLE_EQ(p.lo(), -0.05);
    EXPECT_DOUBLE_EQ(p.hi(), 0.55);
    EXPECT_EQ(hist_total(p), 500u);
}

TEST(TimeWindowPercentile, Ranks) {
    TimeWindowPercentile p(200, 100);
    EXPECT_EQ(p.rank(1.0), 0.0);
    p.push(0, 1.0);
    p.push(1, 2.0);
    p.push(2, 3.0);  // [0.072, 3.488]: bins 54, 112 and 171 of 200
    // A rank counts the lower bins in full and its own bin by half: (1 + 0.5) / 3 = 0.5.
    EXPECT_DOUBLE_EQ(p.rank(2.0), 0.5);
    EXPECT_DOUBLE_EQ(p.rank(100.0), 1.0);
    EXPECT_DOUBLE_EQ(p.rank(-100.0), 0.0);
    p.push(200, 2.0);  // the three leave
    EXPECT_DOUBLE_EQ(p.rank(2.0), 0.5);
    EXPECT_EQ(p.total(), 1u);
}

// A NaN sample falls into bin 0 and never moves the range by itself.
TEST(TimeWindowPercentile, NaNSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TimeWindowPercentile p(200, 100);
    p.push(0, 10.0);  // [8, 12]
    p.push(1, nan);
    EXPECT_DOUBLE_EQ(p.lo(), 8.0);
    EXPECT_DOUBLE_EQ(p.hi(), 12.0);
    EXPECT_EQ(p.hist()[0], 1u);
    EXPECT_DOUBLE_EQ(p.rank(10.0), (1 + 0.5) / 2);
    EXPECT_DOUBLE_EQ(p.rank(nan), 0.5 / 2);
    // A first NaN leaves an empty range; the next number rebuilds around itself alone.
    TimeWindowPercentile q(200, 100);
    q.push(0, nan);
    q.push(1, 5.0);
    EXPECT_DOUBLE_EQ(q.lo(), 4.0);
    EXPECT_DOUBLE_EQ(q.hi(), 6.0);
    EXPECT_DOUBLE_EQ(q.rank(5.0), (1 + 0.5) / 2);
    EXPECT_EQ(hist_total(q), 2u);
}

// Storage doubles while the window fills and is reused after that.
TEST(TimeWindowPercentile, StorageStopsGrowingInASteadyWindow) {
    TimeWindowPercentile p(200, 1000);
    for (std::uint64_t t = 0; t < 5000; ++t) p.push(t, static_cast<double>(t % 17));
    // At time 4999 the sample from 3999 is exactly 1000 old and still held, so both ends count:
    // 1001 entries.
    EXPECT_EQ(p.size(), 1001u);
    EXPECT_EQ(p.entry(0).time_us, 3999u);
    EXPECT_EQ(p.entry(1000).time_us, 4999u);
    EXPECT_EQ(hist_total(p), 1001u);
}

}  // namespace
