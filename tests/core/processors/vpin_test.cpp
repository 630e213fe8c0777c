/*
 * Feeds hand-built trades to a VpinProcessor and compares its buckets, outputs and change flags
 * with values worked out in the tests. Each on_trade adds volume to the open bucket, closes
 * buckets as they fill and reports what changed, so trade order and timestamps both matter. Every
 * test starts from a fresh processor with the default config, whose initial bucket size is 0.1.
 */
#include "core/processors/vpin.hpp"

#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvane::config::VpinConfig;
using kelvane::processors::VpinChanges;
using kelvane::processors::VpinProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;

// In microseconds, so an offset of 30'000'000 is half a minute.
constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

TEST(Vpin, OneTradeCompletesTwoBucketsAndCarriesTheRest) {
    VpinProcessor p(VpinConfig{});
    p.on_trade(trade(kT0, 100.0, 0.04, Side::A));
    const VpinChanges c = p.on_trade(trade(kT0 + 1'000'000, 100.0, 0.25, Side::B));
    EXPECT_TRUE(c.bucket_completed);
    EXPECT_EQ(p.bucket_count(), 2u);
    // The first bucket mixes the earlier sell with the buy; the second holds the buy's excess only.
    const double total = 0.04 + 0.25;
    // All volume held when the bucket closes enters its imbalance, not just the 0.1 that fills it:
    // 0.21 / 0.29 ≈ 0.724. Leaving out 1e-10 would shift the result by more than EXPECT_DOUBLE_EQ
    // tolerates.
    const double first = (0.25 - 0.04) / (0.25 + 0.04 + 1e-10);
    const double excess = total - 0.1;
    const double second = excess / (excess + 1e-10);
    EXPECT_DOUBLE_EQ(p.buckets().get(1).second, first);
    EXPECT_DOUBLE_EQ(p.buckets().get(0).second, second);
    EXPECT_DOUBLE_EQ(p.outputs().vpin_rolling, (first + second) / 2.0);
    EXPECT_DOUBLE_EQ(p.outputs().vpin_directional, (first + second) / 2.0);
    // Two buckets of 0.1 taken from 0.29 leave 0.09, all on the buy side (index 0); the
    // subtractions round, hence the tolerance.
    EXPECT_NEAR(p.side_volume()[0], 0.09, 1e-15);
    EXPECT_EQ(p.side_volume()[1], 0.0);
    EXPECT_NEAR(p.bucket_total(), 0.09, 1e-15);
}

TEST(Vpin, DeltaWaitsForSixBuckets) {
    VpinProcessor p(VpinConfig{});
    for (int i = 0; i < 8; ++i) {
        p.on_trade(trade(kT0 + i, 100.0, 0.1, i % 3 ? Side::A : Side::B));
        const std::size_t held = p.buckets().count();
        if (held < 6) {
            EXPECT_EQ(p.outputs().vpin_delta, 0.0) << held;
        } else {
            // Index 0 is the newest bucket, so index 5 exists only once six are held.
            EXPECT_DOUBLE_EQ(p.outputs().vpin_delta, p.outputs().vpin_rolling - p.buckets().get(5).first) << held;
        }
    }
    EXPECT_GE(p.buckets().count(), 6u);
}

TEST(Vpin, RateSamplesNeedTimeToPass) {
    VpinProcessor p(VpinConfig{});
    p.on_trade(trade(kT0, 100.0, 0.01));
    p.on_trade(trade(kT0, 100.0, 0.01));
    EXPECT_FALSE(p.volume_rate().initialized);
    p.on_trade(trade(kT0 + 30'000'000, 100.0, 0.01));
    // Only the third trade's own 0.01 counts; the volume of the two simultaneous trades is not
    // carried into the sample.
    EXPECT_DOUBLE_EQ(p.volume_rate().value, 0.02);  // 0.01 in half a minute
}

TEST(Vpin, BucketSizeAdaptsEveryHundredBucketsWithinItsBounds) {
    struct Case {
        const char* name;
        std::uint64_t gap_us;  // between trades of one bucket each
        double size;
        double resized;        // bucket size after the 100th bucket
    };
    const Case cases[] = {
        {"fast market", 1'000, 0.1, 1.0},               // 6000 per minute: capped at 10 × 0.1
        {"slow market", 600'000'000, 0.1, 0.01},         // 0.01 per minute: floored at 0.1 × 0.1
        {"quiet market", 60'000'000, 0.1, 0.02},          // 0.1 per minute: 0.2 × 0.1
        {"moderate market", 2'000'000, 0.1, 0.6},        // 3 per minute: 0.2 × 3
    };
    for (const auto& c : cases) {
        VpinProcessor p(VpinConfig{});
        std::uint64_t t = kT0;
        // Equal sizes at equal gaps give the same rate sample each time, so the expected size
        // follows from one rate: 0.1 every 2 s is 3 per minute.
        for (int i = 0; i < 99; ++i) p.on_trade(trade(t += c.gap_us, 100.0, c.size));
        EXPECT_EQ(p.bucket_count(), 99u) << c.name;
        EXPECT_EQ(p.bucket_size(), 0.1) << c.name;
        p.on_trade(trade(t += c.gap_us, 100.0, c.size));
        EXPECT_EQ(p.buckets_since_resize(), 0u) << c.name;
        EXPECT_NEAR(p.bucket_size(), c.resized, 1e-9) << c.name;
        EXPECT_GE(p.bucket_size(), p.min_bucket()) << c.name;
        EXPECT_LE(p.bucket_size(), p.max_bucket()) << c.name;
    }
}

TEST(Vpin, FlagsOfOneTrade) {
    VpinProcessor p(VpinConfig{});
    std::uint64_t t = kT0;
    // Ten sell buckets, then a buy that completes enough buckets to turn the mean imbalance.
    for (int i = 0; i < 10; ++i) p.on_trade(trade(t += 1000, 100.0, 0.1, Side::A));
    EXPECT_LT(p.outputs().vpin_directional, 0.0);
    EXPECT_EQ(p.directional_sign(), -1);
    // Closes eleven buckets against the ten sells, so the mean over all 21 is (11 - 10) / 21, just
    // above zero. The 0.05 left over plus the next 0.01 stays short of a bucket.
    const VpinChanges c = p.on_trade(trade(t += 1000, 100.0, 1.15, Side::B));
    EXPECT_TRUE(c.bucket_completed);
    EXPECT_TRUE(c.direction_flipped);
    EXPECT_EQ(p.directional_sign(), 1);
    EXPECT_FALSE(p.on_trade(trade(t += 1000, 100.0, 0.01, Side::B)).bucket_completed);
}

TEST(Vpin, IgnoresSizesThatAreNotNumbers) {
    VpinProcessor p(VpinConfig{});
    // One processor takes all three sizes, so a trace left by any of them would show in the totals
    // below.
    for (double size : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        EXPECT_EQ(p.on_trade(trade(kT0, 100.0, size, Side::B)), VpinChanges{});
    }
    EXPECT_EQ(p.bucket_total(), 0.0);
    EXPECT_EQ(p.bucket_count(), 0u);
}

}  // namespace
