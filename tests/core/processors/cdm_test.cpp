/*
 * Tests the CDM processor by feeding it hand-made trades, many sized to close exactly one 0.1
 * volume window, so that window numbers and trade numbers agree. Cumulative signed volume is
 * detrended and normalized, and the tests follow it into momentum, divergence and extreme signals.
 * Expected values come from earlier outputs of the processor, from the same averages replayed
 * beside it, or from a threshold applied to its normalized output. Random sides use fixed seeds,
 * so each run sees the same trades.
 */
#include "core/processors/cdm.hpp"

#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using kelvane::config::CdmConfig;
using kelvane::delta::Direction;
using kelvane::processors::CdmChanges;
using kelvane::processors::CdmProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

TEST(Cdm, FirstTrade) {
    CdmProcessor p(CdmConfig{});
    const CdmChanges c = p.on_trade(trade(kT0, 100.0, 0.04, Side::A));
    // A sell counts negative. The detrended value is still zero because the trend starts at the
    // first sum itself, and 0.04 is short of a window.
    EXPECT_EQ(p.outputs().cdm_cvd, -0.04);
    EXPECT_EQ(p.detrended(), 0.0);
    EXPECT_EQ(p.outputs().cdm_normalized, 0.0);
    EXPECT_EQ(p.window_count(), 0u);
    EXPECT_EQ(c, CdmChanges{});
}

TEST(Cdm, OneTradeClosesOneWindowAndKeepsTheExcess) {
    CdmProcessor p(CdmConfig{});
    // 0.35 closes the 0.1 window once and leaves 0.25, which closes it on each of the next two
    // trades, however small (0.251, 0.152); then 0.053 is short of a window.
    const std::uint64_t counts[] = {1, 2, 3, 3};
    for (int i = 0; i < 4; ++i) {
        p.on_trade(trade(kT0 + i, 100.0, i == 0 ? 0.35 : 0.001, Side::B));
        EXPECT_EQ(p.window_count(), counts[i]) << "trade " << i;
    }
}

TEST(Cdm, MomentumFromTheSixthWindow) {
    CdmProcessor p(CdmConfig{});
    std::vector<double> detrended_at_close;
    const Side sides[] = {Side::B, Side::B, Side::A, Side::B, Side::A, Side::A, Side::B, Side::B};
    for (int i = 0; i < 8; ++i) {
        p.on_trade(trade(kT0 + i, 100.0, 0.1 * (i + 1), sides[i]));  // every trade closes one window
        detrended_at_close.push_back(p.detrended());
        ASSERT_EQ(p.window_count(), static_cast<std::uint64_t>(i + 1));
        if (i < 5) {
            EXPECT_EQ(p.outputs().cdm_momentum, 0.0) << "window " << i + 1;
        } else {
            // Change over five windows: the sixth close (i = 5) is compared with the first (i =
            // 0).
            EXPECT_EQ(p.outputs().cdm_momentum, detrended_at_close[i] - detrended_at_close[i - 5]) << "window " << i + 1;
        }
    }
}

// Replays the level z-score beside the processor to place one price dip where the level's low
// rises, so that exactly one bullish divergence is found.
TEST(Cdm, DivergenceHoldsForSixWindows) {
    std::mt19937_64 rng(11);
    std::vector<Side> sides(200);
    for (auto& s : sides) s = rng() % 2 ? Side::B : Side::A;
    std::vector<double> z;
    auto trend = kelvane::primitives::Ema::with_span(800);
    auto level = kelvane::primitives::EwZScore::with_span(400);
    double cvd = 0.0;
    for (Side s : sides) {
        cvd += s == Side::B ? 0.1 : -0.1;
        // The trend takes in the new sum before it is subtracted. The processor's value is
        // compared for exact equality below, so this order has to match.
        trend.update(cvd);
        z.push_back(level.update(cvd - trend.value));
    }
    std::size_t dip = 0;
    // Looks for a level that has risen from the trade before and does not fall at the next. The
    // bound leaves room for the eight trades replayed after the dip.
    for (std::size_t a = 20; a + 8 < z.size() && dip == 0; ++a) {
        if (z[a - 1] < z[a] && z[a] <= z[a + 1]) dip = a;
    }
    ASSERT_NE(dip, 0u);

    CdmProcessor p(CdmConfig{});
    for (std::size_t k = 0; k < dip + 9; ++k) {
        // Every trade closes one window, so each trade is an epoch of its own, closed by the next.
        p.on_trade(trade(kT0 + k, k == dip ? 99.0 : 100.0, 0.1, sides[k]));
        ASSERT_EQ(p.outputs().cdm_normalized, z[k]);
        // The dip's epoch is closed by the next trade, so the signal starts one later: a dip at 20
        // is held from 21 to 26 and gone at 27.
        const bool held = k >= dip + 1 && k <= dip + 6;
        EXPECT_EQ(p.outputs().cdm_divergence, held) << "trade " << k << ", dip at " << dip;
    }
}

TEST(Cdm, ExtremeDirection) {
    CdmProcessor p(CdmConfig{});
    std::mt19937_64 rng(5);
    std::uint64_t t = kT0;
    bool extreme = false, saw_long = false, saw_short = false, saw_flat = false;
    // Keeps its own copy of the extreme state and expects a change, with a direction, only on the
    // trade where the normalized value passes 2 in size either way. Leaving the extreme is
    // reported as flat.
    auto step = [&](Side side, double size) {
        const CdmChanges c = p.on_trade(trade(++t, 100.0, size, side));
        const double z = p.outputs().cdm_normalized;
        const bool e = std::abs(z) > 2.0;
        if (e != extreme) {
            EXPECT_TRUE(c.extreme_changed);
            ASSERT_TRUE(c.extreme_direction.has_value());
            const Direction expected = e ? (z > 0 ? Direction::Long : Direction::Short) : Direction::Flat;
            EXPECT_EQ(*c.extreme_direction, expected);
            saw_long |= expected == Direction::Long;
            saw_short |= expected == Direction::Short;
            saw_flat |= expected == Direction::Flat;
        } else {
            EXPECT_FALSE(c.extreme_changed);
            EXPECT_FALSE(c.extreme_direction.has_value());
        }
        EXPECT_EQ(c.divergence_active, p.outputs().cdm_divergence);
        extreme = e;
    };
    // Small random trades settle the averages first and, after each one-sided run, bring the value
    // back, so that both entries and exits occur.
    for (int i = 0; i < 600; ++i) step(rng() % 2 ? Side::B : Side::A, 0.01);
    for (int i = 0; i < 60; ++i) step(Side::B, 0.05);   // a buying run
    for (int i = 0; i < 600; ++i) step(rng() % 2 ? Side::B : Side::A, 0.01);
    for (int i = 0; i < 60; ++i) step(Side::A, 0.05);   // a selling run
    for (int i = 0; i < 600; ++i) step(rng() % 2 ? Side::B : Side::A, 0.01);
    // Without these the test could pass on a tape that never becomes extreme.
    EXPECT_TRUE(saw_long);
    EXPECT_TRUE(saw_short);
    EXPECT_TRUE(saw_flat);
}

}  // namespace
