#include "core/primitives/rolling_percentile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using kelvane::primitives::RollingPercentile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t hist_total(const RollingPercentile& p) {
    std::uint64_t sum = 0;
    for (auto c : p.hist()) sum += c;
    return sum;
}

TEST(RollingPercentile, RangeAfterPushes) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::vector<double> pushes;
        double lo, hi;
    };
    const Case cases[] = {
        {"a first zero spans [-1, 1]", 5, {0.0}, -1.0, 1.0},
        {"a first 10 spans [8, 12]", 5, {10.0}, 8.0, 12.0},
        {"a first -10 spans [-12, -8]", 5, {-10.0}, -12.0, -8.0},
        {"a tiny first value counts as zero", 5, {1e-11}, 1e-11 - 1.0, 1e-11 + 1.0},
        // 2 > 10.2 is false: no rebuild for a value inside the range.
        {"inside the range nothing moves", 5, {10.0, 11.0}, 8.0, 12.0},
        // 13 > 12: l' 8, h' 13, margin 0.2 × 5 = 1.
        {"above the range widens by 20 % of the new span", 5, {10.0, 13.0}, 7.0, 14.0},
        {"below the range too", 5, {10.0, 3.0}, 1.2, 13.8},
        // After N = 3 pushes: min 1, max 3, margin 0.1 × 2.
        {"periodic rebuild fits the data with 10 %", 3, {1.0, 2.0, 3.0}, 0.8, 3.2},
        {"periodic rebuild leaves equal samples alone", 3, {5.0, 5.0, 5.0}, 4.0, 6.0},
        // NaN is never outside the range; the periodic rebuild skips it.
        {"NaN does not move the range", 3, {10.0, kNaN, 11.0}, 9.9, 11.1},
    };
    for (const auto& c : cases) {
        RollingPercentile p(c.capacity, 50);
        for (double x : c.pushes) p.push(x);
        EXPECT_DOUBLE_EQ(p.lo(), c.lo) << c.name;
        EXPECT_DOUBLE_EQ(p.hi(), c.hi) << c.name;
        EXPECT_EQ(hist_total(p), p.count()) << c.name;
    }
}

TEST(RollingPercentile, Ranks) {
    RollingPercentile empty(3, 10);
    EXPECT_EQ(empty.rank(1.0), 0.0);
    EXPECT_EQ(empty.rank(kNaN), 0.0);

    // 1, 2, 3 in [0.8, 3.2] with 10 bins land in bins 0, 5 and 9.
    RollingPercentile p(3, 10);
    for (double x : {1.0, 2.0, 3.0}) p.push(x);
    struct Case {
        double x, rank;
    };
    const Case cases[] = {
        {2.0, (1 + 0.5 * 1) / 3.0},
        {1.0, 0.5 / 3.0},
        {3.0, (2 + 0.5) / 3.0},
        {0.0, 0.5 / 3.0},   // below the range: bin 0, shared with 1
        {100.0, 2.5 / 3.0},  // above: the top bin
        {kNaN, 0.5 / 3.0},   // NaN: bin 0
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(p.rank(c.x), c.rank) << c.x;
}

TEST(RollingPercentile, ValueAboveTheRangeOfAFullBuffer) {
    RollingPercentile p(3, 10);
    for (double x : {1.0, 2.0, 3.0}) p.push(x);  // [0.8, 3.2]
    // 1 is replaced; around 10: l' 0.8, h' 10, margin 0.2 × 9.2 = 1.84.
    p.push(10.0);
    EXPECT_DOUBLE_EQ(p.lo(), 0.8 - 1.84);
    EXPECT_DOUBLE_EQ(p.hi(), 11.84);
    EXPECT_EQ(hist_total(p), 3u);
    EXPECT_EQ(p.count(), 3u);
    // In [-1.04, 11.84] 2, 3 and 10 sit in bins 2, 3 and 8.
    EXPECT_DOUBLE_EQ(p.rank(10.0), (2 + 0.5) / 3.0);
    EXPECT_DOUBLE_EQ(p.rank(2.0), 0.5 / 3.0);
    EXPECT_DOUBLE_EQ(p.rank(5.0), 2.0 / 3.0);
}

// The histogram always counts exactly the held samples, whatever arrives.
TEST(RollingPercentile, HistogramTotalEqualsCount) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(100.0, 5.0);
    RollingPercentile p(50, 20);
    for (int i = 0; i < 2000; ++i) {
        double x = normal(rng);
        if (i % 97 == 0) x = kNaN;
        if (i % 331 == 0) x = kInf;
        if (i % 503 == 0) x = -1e308;
        if (i % 211 == 0) x = x * 1000.0;
        p.push(x);
        ASSERT_EQ(hist_total(p), p.count()) << "push " << i;
        const double r = p.rank(normal(rng));
        ASSERT_TRUE(r >= 0.0 && r <= 1.0) << r;
    }
}

// Each bin counts exactly the held samples that fall into it in the current range, through range
// rebuilds both ways (values far outside, the periodic narrowing) and evictions of samples counted
// in an older range; the rank of the value just pushed is the one of those counts.
TEST(RollingPercentile, BinsCountTheHeldSamplesInTheCurrentRange) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal(100.0, 5.0);
    constexpr std::size_t kBins = 16;
    RollingPercentile p(40, kBins);
    for (int i = 0; i < 3000; ++i) {
        double x = normal(rng);
        if (i % 53 == 0) x *= 3.0;
        if (i % 89 == 0) x = -x;
        p.push(x);
        std::vector<std::uint32_t> want(kBins, 0);
        const auto bin = [&](double v) {
            const double q = static_cast<double>(kBins) * (v - p.lo()) / (p.hi() - p.lo());
            return q <= 0.0 ? std::size_t{0} : std::min<std::size_t>(kBins - 1, static_cast<std::size_t>(q));
        };
        p.samples().for_each([&](double v) { ++want[bin(v)]; });
        ASSERT_TRUE(std::equal(want.begin(), want.end(), p.hist().begin(), p.hist().end())) << "push " << i;
        const std::size_t b = bin(x);
        const double below = std::accumulate(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(b), 0.0);
        ASSERT_EQ(p.rank(x), (below + 0.5 * want[b]) / static_cast<double>(p.count())) << "push " << i;
    }
}

}  // namespace
