/*
 * Trades are mapped by size and side to one of six symbols, and the entropy of the last 200
 * symbols is reported raw, divided by ln 6, and as a smoothed change. The mapping is checked on
 * its own; the other tests feed trades in order to a fresh processor and read its outputs and
 * symbol counts, because the window and the smoothing carry over from trade to trade.
 */
#include "core/processors/entropy.hpp"

#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using kelvane::processors::EntropyProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;

TEST(Entropy, SizeClasses) {
    struct Case {
        double size;
        Side side;
        std::uint8_t symbol;
    };
    // The limits are 0.05, which still counts as large, and 0.005, which already counts as small.
    // A sell's symbol is the buy's plus 3.
    const Case cases[] = {
        {5.0, Side::B, 0},    {0.05, Side::B, 0},   {0.0499, Side::B, 1}, {0.0051, Side::B, 1},
        {0.005, Side::B, 2},  {0.0, Side::B, 2},    {0.05, Side::A, 3},   {0.01, Side::A, 4},
        {0.005, Side::A, 5},  {0.001, Side::A, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntropyProcessor::symbol_of(c.size, c.side), c.symbol) << c.size << " " << c.side;
    }
}

TEST(Entropy, FirstTradesAndRateOfChange) {
    EntropyProcessor p;
    EXPECT_DOUBLE_EQ(p.outputs().entropy_value, std::log(6.0));
    EXPECT_EQ(p.outputs().entropy_normalized, 1.0);

    p.on_trade(trade(1, 100.0, 1.0, Side::B));
    // A single symbol would have entropy 0, but the starting maximum stays until a second trade
    // arrives.
    EXPECT_EQ(p.outputs().entropy_value, EntropyProcessor::kLn6);
    EXPECT_EQ(p.outputs().entropy_normalized, 1.0);
    EXPECT_EQ(p.outputs().entropy_roc, 1.0);  // the previous normalised value starts at 0

    p.on_trade(trade(2, 100.0, 0.001, Side::A));
    const double h = std::log(2.0);
    EXPECT_DOUBLE_EQ(p.outputs().entropy_value, h);
    EXPECT_DOUBLE_EQ(p.outputs().entropy_normalized, h / EntropyProcessor::kLn6);
    const double alpha = 2.0 / 21.0;
    // The normalised value falls from 1 to about 0.387, so the result is 0.905 * 1 - 0.095 *
    // 0.613, about 0.846.
    EXPECT_DOUBLE_EQ(p.outputs().entropy_roc, (1.0 - alpha) * 1.0 + alpha * (h / EntropyProcessor::kLn6 - 1.0));
}

TEST(Entropy, WindowOfTwoHundred) {
    EntropyProcessor p;
    for (int i = 0; i < 200; ++i) p.on_trade(trade(i + 1, 100.0, 1.0, Side::B));
    EXPECT_EQ(p.outputs().entropy_value, 0.0);
    EXPECT_EQ(p.total(), 200u);

    // The 201st trade pushes out one of the identical ones.
    p.on_trade(trade(201, 100.0, 1.0, Side::A));
    EXPECT_EQ(p.total(), 200u);
    EXPECT_EQ(p.symbol_counts()[0], 199u);
    EXPECT_EQ(p.symbol_counts()[3], 1u);
    const double q = 1.0 / 200.0;
    EXPECT_DOUBLE_EQ(p.outputs().entropy_value, -(q * std::log(q) + (1 - q) * std::log(1 - q)));

    // 200 more of a third kind replace everything.
    for (int i = 0; i < 200; ++i) p.on_trade(trade(300 + i, 100.0, 0.01, Side::B));
    EXPECT_EQ(p.symbol_counts()[1], 200u);
    EXPECT_EQ(std::accumulate(p.symbol_counts().begin(), p.symbol_counts().end(), 0u), 200u);
    EXPECT_EQ(p.outputs().entropy_value, 0.0);
}

TEST(Entropy, EvenSpreadIsMaximal) {
    EntropyProcessor p;
    const double sizes[] = {1.0, 0.01, 0.001};
    // The side switches every three trades, giving a cycle of six symbols. The last 200 trades are
    // not a whole number of cycles, so the counts are 33 or 34 and the result is only near 1.
    for (int i = 0; i < 600; ++i) p.on_trade(trade(i + 1, 100.0, sizes[i % 3], (i / 3) % 2 ? Side::A : Side::B));
    EXPECT_NEAR(p.outputs().entropy_normalized, 1.0, 1e-3);
}

}  // namespace
