/*
 * Checks how a processor splits the variance of log returns into a continuous part and a jump
 * part, with a z-score that flags unusual jump shares. Trades go in one at a time and the outputs
 * are read after them. The averages carry over from trade to trade, so each scenario starts with a
 * new processor, whose first trade only supplies a reference price.
 */
#include "core/processors/bipower.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvane::events::ExternalEvent;
using kelvane::processors::BipowerProcessor;

// Time and size are the same for each trade, so the expected values follow from the sequence of
// prices alone.
ExternalEvent::Trade trade(double price) {
    ExternalEvent::Trade t;
    t.timestamp = 1'797'465'600'000'000;
    t.price = price;
    t.size = 0.1;
    return t;
}

TEST(BipowerProcessor, FirstTradeProducesNothing) {
    BipowerProcessor b;
    b.on_trade(trade(100.0));
    const auto& o = b.outputs();
    EXPECT_EQ(o.bipower_jump_ratio, 0.0);
    EXPECT_EQ(o.bipower_continuous_vol, 0.0);
    EXPECT_EQ(o.bipower_jump_vol, 0.0);
    EXPECT_EQ(o.bipower_jump_zscore, 0.0);
    EXPECT_FALSE(o.bipower_jump_detected);
}

// Prices 100, 101, 100, worked through the formulas step by step (α = 2/201).
TEST(BipowerProcessor, HandComputedSequence) {
    BipowerProcessor b;
    const double alpha = 2.0 / 201.0;
    // The product of two independent absolute normal returns averages 2/π of the variance;
    // multiplying by π/2 undoes that.
    const double half_pi = 1.5707963267948966;
    b.on_trade(trade(100.0));

    // Second trade: the first return sets the realised average to r1²; the bipower average starts
    // from 0 × |r1| = 0, so all of the variance is jump: ratio 1, its z-score 0 (first sample).
    b.on_trade(trade(101.0));
    const double r1 = std::log(101.0 / 100.0);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_jump_ratio, 1.0);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_continuous_vol, 0.0);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_jump_vol, std::sqrt(r1 * r1) * 5612.0);
    EXPECT_EQ(b.outputs().bipower_jump_zscore, 0.0);
    EXPECT_FALSE(b.outputs().bipower_jump_detected);

    // Third trade.
    b.on_trade(trade(100.0));
    const double r2 = std::log(100.0 / 101.0);
    const double realized = (1 - alpha) * r1 * r1 + alpha * r2 * r2;
    const double bipower = (1 - alpha) * 0.0 + alpha * std::fabs(r1) * std::fabs(r2);
    const double bv = bipower * half_pi;
    // The scaled bipower average can exceed the realised one, so the jump part is cut off at zero.
    const double j = std::max(realized - bv, 0.0);
    const double ratio = std::min(j / realized, 1.0);
    const double d = ratio - 1.0;
    const double mean = 1.0 + alpha * d;
    const double var = (1 - alpha) * (0.0 + d * alpha * d);
    // The score uses the mean and variance already updated with this ratio. From zero variance it
    // comes to -sqrt((1 - α) / α) = -sqrt(99.5), about -9.97: large, yet not a detection, because
    // only a high jump share counts.
    const double z = (ratio - mean) / std::sqrt(var);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_jump_ratio, ratio);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_continuous_vol, std::sqrt(bv) * 5612.0);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_jump_vol, std::sqrt(j) * 5612.0);
    EXPECT_DOUBLE_EQ(b.outputs().bipower_jump_zscore, z);
    EXPECT_LT(z, 0.0);
    EXPECT_FALSE(b.outputs().bipower_jump_detected);
}

// All returns are zero, so the ratio would be 0 / 0; it must come out as 0.
TEST(BipowerProcessor, ConstantPricesHaveNoJumpShare) {
    BipowerProcessor b;
    for (int i = 0; i < 50; ++i) b.on_trade(trade(100.0));
    EXPECT_EQ(b.outputs().bipower_jump_ratio, 0.0);
    EXPECT_EQ(b.outputs().bipower_jump_vol, 0.0);
    EXPECT_FALSE(b.outputs().bipower_jump_detected);
}

// A calm tape of small alternating moves is all continuous variation (ratio 0); one 2 % jump puts
// nearly all of the realised variance in the jump part and its z-score far above 2.5.
TEST(BipowerProcessor, SingleJumpAfterCalmIsDetected) {
    BipowerProcessor b;
    double price = 100.0;
    for (int i = 0; i < 1000; ++i) {
        price *= (i % 2 == 0) ? 1.0001 : 1.0 / 1.0001;
        b.on_trade(trade(price));
    }
    // With returns of equal size the bipower part tends to π/2 times the realised average, so the
    // jump part is cut to 0.
    EXPECT_EQ(b.outputs().bipower_jump_ratio, 0.0);
    EXPECT_FALSE(b.outputs().bipower_jump_detected);
    EXPECT_GT(b.outputs().bipower_continuous_vol, 0.0);

    b.on_trade(trade(price * 1.02));
    EXPECT_NEAR(b.outputs().bipower_jump_ratio, 0.98811, 1e-4);
    // One sample cannot score above sqrt(99.5), about 9.97; the variance left from the first
    // ratios keeps it slightly lower.
    EXPECT_NEAR(b.outputs().bipower_jump_zscore, 9.9437, 1e-3);
    EXPECT_TRUE(b.outputs().bipower_jump_detected);
}

// The bad price must not become the reference either: the next 100 is compared with the first 100,
// giving a zero return and ratio 0. A NaN or infinite return would otherwise stay in the running
// averages.
TEST(BipowerProcessor, UnusablePricesAreLeftOut) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        BipowerProcessor b;
        b.on_trade(trade(100.0));
        b.on_trade(trade(bad));
        b.on_trade(trade(100.0));
        EXPECT_EQ(b.outputs().bipower_jump_ratio, 0.0) << bad;
        EXPECT_TRUE(std::isfinite(b.outputs().bipower_jump_vol)) << bad;
        EXPECT_TRUE(std::isfinite(b.outputs().bipower_jump_zscore)) << bad;
    }
}

}  // namespace
