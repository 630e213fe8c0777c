/*
 * Trades fill buckets of 0.1 volume, each closing with its signed volume (bought minus sold) and
 * its price return in basis points; the price impact is the slope of return over signed volume
 * across the closed buckets. The tests first follow how one trade is split over buckets, then
 * check the slope, the cases that give no estimate, and sizes that must be ignored. A trade
 * returns true when it closes at least one bucket.
 */
#include "core/processors/kyle_lambda.hpp"

#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using kelvane::processors::KyleLambdaProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

TEST(KyleLambda, OneTradeOfTwoAndAHalfBuckets) {
    KyleLambdaProcessor p;
    EXPECT_TRUE(p.on_trade(trade(kT0, 100.0, 0.25, Side::B)));
    ASSERT_EQ(p.buckets().count(), 2u);
    // The first bucket holds all the trade's volume, the second the excess; both start at this price.
    EXPECT_EQ(p.buckets().get(1), std::make_pair(0.25, 0.0));
    // Index 0 is the newest bucket. The trade's volume is carried on less 0.1 per closed bucket:
    // 0.25, then 0.15, and 0.05 stays open on the buy side.
    EXPECT_DOUBLE_EQ(p.buckets().get(0).first, 0.15);
    EXPECT_EQ(p.buckets().get(0).second, 0.0);
    EXPECT_NEAR(p.side_volume()[0], 0.05, 1e-15);
    EXPECT_EQ(p.side_volume()[1], 0.0);
    EXPECT_NEAR(p.bucket_total(), 0.05, 1e-15);
    EXPECT_EQ(p.bucket_start_price(), 100.0);

    EXPECT_FALSE(p.on_trade(trade(kT0 + 1, 101.0, 0.01, Side::A)));
    // 0.05 bought and 0.06 sold since the bucket started at 100.
    EXPECT_TRUE(p.on_trade(trade(kT0 + 2, 102.0, 0.05, Side::A)));
    EXPECT_NEAR(p.buckets().get(0).first, -0.01, 1e-15);
    // From 100 to 102 is 2 %, or 200 basis points; the start price is the one at which the
    // previous bucket closed.
    EXPECT_DOUBLE_EQ(p.buckets().get(0).second, 200.0);
    EXPECT_EQ(p.bucket_start_price(), 102.0);
}

TEST(KyleLambda, ProportionalBucketsGiveTheirSlope) {
    KyleLambdaProcessor p;
    // A fixed seed and the raw generator output give the same sides on every run and platform.
    std::mt19937_64 rng(7);
    double price = 100.0;
    std::uint64_t t = kT0;
    // A first bucket of no net volume and no return, then one trade per bucket, each moving the
    // price 2 bps per unit of signed volume.
    p.on_trade(trade(t, price, 0.05, Side::B));
    p.on_trade(trade(t, price, 0.05, Side::A));
    for (int i = 0; i < 60; ++i) {
        const bool buy = rng() % 2 == 0;
        // A buy of 0.1 raises the price by 0.2 basis points and a sell lowers it by as much, so
        // the slope is 2 and the fit is exact.
        price *= 1.0 + 2.0 * (buy ? 0.1 : -0.1) / 10'000.0;
        p.on_trade(trade(++t, price, 0.1, buy ? Side::B : Side::A));
        const std::size_t held = p.buckets().count();
        if (held < 5) {
            EXPECT_EQ(p.outputs().kyle_lambda, 0.0) << "no estimate from " << held << " buckets";
        }
    }
    EXPECT_NEAR(p.outputs().kyle_lambda, 2.0, 1e-6);
    EXPECT_NEAR(p.outputs().kyle_r_squared, 1.0, 1e-9);
}

TEST(KyleLambda, EqualSignedVolumesLeaveTheOutputs) {
    KyleLambdaProcessor p;
    // The prices move, but every bucket has signed volume 0.1; with no spread in volume a slope is
    // undefined, so nothing is written and the z-score gets no sample.
    for (int i = 0; i < 20; ++i) p.on_trade(trade(kT0 + i, 100.0 + i, 0.1, Side::B));
    EXPECT_EQ(p.buckets().count(), 20u);
    EXPECT_EQ(p.outputs().kyle_lambda, 0.0);
    EXPECT_EQ(p.outputs().kyle_lambda_zscore, 0.0);
    EXPECT_EQ(p.outputs().kyle_r_squared, 0.0);
    EXPECT_FALSE(p.lambda_z().initialized);
}

TEST(KyleLambda, FirstEstimateAtTheFifthBucket) {
    KyleLambdaProcessor p;
    const double prices[] = {100.0, 101.0, 103.0, 102.0, 110.0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(p.lambda_z().initialized) << i;
        // Alternating sides give the signed volumes the spread a slope needs, and each trade
        // closes exactly one bucket.
        EXPECT_TRUE(p.on_trade(trade(kT0 + i, prices[i], 0.1, i % 2 ? Side::A : Side::B)));
    }
    EXPECT_EQ(p.buckets().count(), 5u);
    EXPECT_TRUE(p.lambda_z().initialized);
    EXPECT_NE(p.outputs().kyle_lambda, 0.0);
}

TEST(KyleLambda, IgnoresSizesThatAreNotNumbers) {
    KyleLambdaProcessor p;
    for (double size : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        EXPECT_FALSE(p.on_trade(trade(kT0, 100.0, size, Side::B)));
    }
    // All three sizes went to one processor, so a NaN or infinity that reached the total would
    // still show here.
    EXPECT_EQ(p.bucket_total(), 0.0);
    EXPECT_EQ(p.buckets().count(), 0u);
}

}  // namespace
