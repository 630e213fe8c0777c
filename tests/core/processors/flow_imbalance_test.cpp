/*
 * Bought and sold volumes decay over five horizons, and each horizon's output is the bought share
 * of its total. Separately, each horizon keeps the share it last reported, and a trade returns
 * true when some horizon has moved far enough from that value. The tests follow both paths: the
 * shares themselves through decay and time order, and the reported shares through a sequence of
 * trades on one processor.
 */
#include "core/processors/flow_imbalance.hpp"

#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kelvane::processors::FlowImbalanceProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;

// Microseconds, so 30'000'000 below is 30 seconds.
constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

std::array<double, 5> shares(const FlowImbalanceProcessor& p) {
    return {p.outputs().flow_imb_30s, p.outputs().flow_imb_1m, p.outputs().flow_imb_5m, p.outputs().flow_imb_15m, p.outputs().flow_imb_1h};
}

TEST(FlowImbalance, FirstBuyThenSellThirtySecondsLater) {
    FlowImbalanceProcessor p;
    for (double s : shares(p)) EXPECT_EQ(s, 0.5);

    EXPECT_TRUE(p.on_trade(trade(kT0, 100.0, 2.0, Side::B)));
    // The 1e-10 in the denominator keeps the share defined without volume and leaves it just under
    // 1 after buys alone.
    for (double s : shares(p)) EXPECT_DOUBLE_EQ(s, 2.0 / (2.0 + 1e-10));
    // Only the first horizon that moved takes the new share as reported.
    EXPECT_DOUBLE_EQ(p.horizons()[0].reported_share, 2.0 / (2.0 + 1e-10));
    EXPECT_EQ(p.horizons()[1].reported_share, 0.5);

    EXPECT_TRUE(p.on_trade(trade(kT0 + 30'000'000, 100.0, 2.0, Side::A)));
    for (std::size_t i = 0; i < 5; ++i) {
        const double k = std::exp(-0.693 * 30e6 / FlowImbalanceProcessor::kHalfLivesUs[i]);
        // Only the earlier buy decays; the new sell counts in full. At the 30-second horizon k is
        // about 0.5, giving 1 / (1 + 2), or one third.
        EXPECT_DOUBLE_EQ(shares(p)[i], 2.0 * k / (2.0 * k + 2.0 + 1e-10)) << i;
    }
    EXPECT_NEAR(p.outputs().flow_imb_30s, 1.0 / 3.0, 1e-4);  // a half-life of 0.693 rather than ln 2
}

TEST(FlowImbalance, ReportsTheFirstHorizonThatMovedBeyondTheStep) {
    // All trades at one time, so every horizon holds the same share.
    const double s1 = 10.0 / (10.0 + 1e-10), s2 = 10.0 / (10.5 + 1e-10), s3 = 10.0 / (10.6 + 1e-10);
    struct Case {
        Side side;
        double size;
        bool reported;
        std::array<double, 5> reported_shares;
    };
    // The rows build on each other, since one processor takes them all. The shares are about 1,
    // 0.952 and 0.943. A sell of size 0 changes no volume, yet it lets the next horizon still at
    // 0.5 report, one per trade, until none is left and the result is false.
    const Case cases[] = {
        {Side::B, 10.0, true, {s1, 0.5, 0.5, 0.5, 0.5}},
        {Side::A, 0.5, true, {s1, s2, 0.5, 0.5, 0.5}},  // 0.048 from s1: the second horizon reports
        {Side::A, 0.1, true, {s3, s2, 0.5, 0.5, 0.5}},  // 0.057 from s1
        {Side::A, 0.0, true, {s3, s2, s3, 0.5, 0.5}},
        {Side::A, 0.0, true, {s3, s2, s3, s3, 0.5}},
        {Side::A, 0.0, true, {s3, s2, s3, s3, s3}},
        {Side::A, 0.0, false, {s3, s2, s3, s3, s3}},
    };
    FlowImbalanceProcessor p;
    int step = 0;
    for (const auto& c : cases) {
        ++step;
        EXPECT_EQ(p.on_trade(trade(kT0, 100.0, c.size, c.side)), c.reported) << "step " << step;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_DOUBLE_EQ(p.horizons()[i].reported_share, c.reported_shares[i]) << "step " << step << " horizon " << i;
        }
    }
}

TEST(FlowImbalance, AnEarlierTradeDecaysNothing) {
    FlowImbalanceProcessor p;
    p.on_trade(trade(kT0, 100.0, 1.0, Side::B));
    // With unsigned times, a plain subtraction would wrap to a huge gap and wipe out the first
    // buy.
    p.on_trade(trade(kT0 - 60'000'000, 100.0, 1.0, Side::A));
    for (double s : shares(p)) EXPECT_DOUBLE_EQ(s, 1.0 / (2.0 + 1e-10));
    // The stored time still follows the latest trade fed, even backwards.
    EXPECT_EQ(p.horizons()[0].last_time, kT0 - 60'000'000);
}

}  // namespace
