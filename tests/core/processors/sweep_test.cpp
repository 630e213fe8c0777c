#include "core/processors/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kelvane::delta::Direction;
using kelvane::events::ExternalEvent;
using kelvane::processors::SweepEvidence;
using kelvane::processors::SweepKind;
using kelvane::processors::SweepPhase;
using kelvane::processors::SweepProcessor;
using kelvane::processors::SweepScore;

// One trade of a script and what it should leave behind.
struct Step {
    double price, size;
    bool emitted;
    SweepPhase phase;
    std::uint64_t window_index;
};

class SweepTest : public ::testing::Test {
protected:
    bool feed(double price, double size) {
        ExternalEvent::Trade t;
        t.timestamp = now_ += 1000;
        t.price = price;
        t.size = size;
        kelvane::processors::FundingOiOutputs funding;
        funding.funding_oi_delta = oi_;
        kelvane::processors::VolatilityOutputs volatility;
        volatility.vol_percentile = vol_percentile_;
        return sweep_.on_trade(t, funding, volatility);
    }

    void run(const std::vector<Step>& steps, const std::string& name) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            EXPECT_EQ(feed(s.price, s.size), s.emitted) << name << ", trade " << i + 1;
            EXPECT_EQ(sweep_.phase(), s.phase) << name << ", trade " << i + 1;
            EXPECT_EQ(sweep_.window_index(), s.window_index) << name << ", trade " << i + 1;
        }
    }

    // Eight trades of 0.25 at 100: four windows of 0.5 close, the price has stood at 100 for four
    // windows and the first cooldown is over.
    void standing_range() {
        for (int i = 0; i < 8; ++i) feed(100.0, 0.25);
        ASSERT_EQ(sweep_.window_index(), 4u);
        ASSERT_EQ(sweep_.phase(), SweepPhase::Idle);
    }

    SweepProcessor sweep_;
    std::uint64_t now_ = 1'700'000'000'000'000;
    double oi_ = -10.0;
    double vol_percentile_ = 0.5;
};

constexpr auto kIdle = SweepPhase::Idle;
constexpr auto kHigh = SweepPhase::HighSwept;
constexpr auto kLow = SweepPhase::LowSwept;

// A high set one window ago only rises; a high that has stood for two windows is swept. A trade
// back below the swept high in the same window signals at once.
TEST_F(SweepTest, RecentHighRisesStandingHighIsSwept) {
    run({
            {100.0, 0.25, false, kIdle, 0},
            {100.0, 0.25, false, kIdle, 1},
            {100.0, 0.25, false, kIdle, 1},
            {100.0, 0.25, false, kIdle, 2},
            {101.0, 0.25, false, kIdle, 2},  // within the first cooldown: sets the high
            {100.0, 0.25, false, kIdle, 3},  // the high has stood one window
            {101.5, 0.25, false, kIdle, 3},  // not a sweep, a new high
            {100.0, 0.25, false, kIdle, 4},
            {100.0, 0.25, false, kIdle, 4},
            {100.0, 0.25, false, kIdle, 5},  // the 101.5 high has stood two windows
            {102.0, 0.25, false, kHigh, 5},
            {101.0, 0.125, true, kIdle, 5},  // back below 101.5 in the same window
        },
        "recent high");
    const auto& o = sweep_.outputs();
    EXPECT_EQ(o.sweep_level, 102.0);
    // Every window held 0.5: no variance, so a weak signal of the lowest confidence.
    EXPECT_EQ(o.sweep_kind, SweepKind::Weak);
    EXPECT_EQ(o.sweep_confidence, 0.2);
    EXPECT_EQ(o.sweep_direction, Direction::Flat);
    EXPECT_TRUE(o.sweep_active);
    EXPECT_FALSE(o.sweep_tradeable);
    EXPECT_EQ(o.sweep_age, 0u);
}

// Without a reversal the sweep is scored at the first trade two windows after it.
TEST_F(SweepTest, NoReversalSignalsTwoWindowsLater) {
    standing_range();
    run({
            {101.0, 0.25, false, kHigh, 4},
            {101.5, 0.25, false, kHigh, 5},
            {101.5, 0.25, false, kHigh, 5},
            {101.5, 0.25, true, kIdle, 6},
        },
        "continuation");
    EXPECT_EQ(sweep_.outputs().sweep_kind, SweepKind::Weak);
    EXPECT_EQ(sweep_.outputs().sweep_level, 101.0);
    EXPECT_EQ(sweep_.outputs().sweep_direction, Direction::Flat);
}

// A swept low with a large reversal trade while open interest falls: a strong, tradeable long.
// The trade closes a window before the scoring, so its volume is already in the statistics.
TEST_F(SweepTest, LowSweepStrongReversal) {
    struct Case {
        double oi;
        SweepKind kind;
        double confidence;
    };
    // Window volumes 0.5, 0.5, 0.75, 0.25 and 2.125 give mean 0.60387 and deviation 0.40850: the
    // reversal's largest trade (2.0) scores 3.42, its volume (2.125) 3.72.
    const Case cases[] = {
        {-10.0, SweepKind::StrongReversal, 1.0 * 0.85},
        {0.0, SweepKind::Reversal, 1.0 * 0.85 * 0.8},
        {10.0, SweepKind::Reversal, 1.0 * 0.85 * 0.8},
    };
    for (const auto& c : cases) {
        SweepProcessor fresh;
        sweep_ = fresh;
        oi_ = c.oi;
        run({
                {100.0, 0.25, false, kIdle, 0},
                {100.0, 0.25, false, kIdle, 1},
                {100.0, 0.25, false, kIdle, 1},
                {100.0, 0.25, false, kIdle, 2},
                {100.0, 0.75, false, kIdle, 3},
                {100.0, 0.25, false, kIdle, 4},
                {99.0, 0.125, false, kLow, 4},
                {100.5, 2.0, true, kIdle, 5},
            },
            "strong reversal");
        const auto& o = sweep_.outputs();
        EXPECT_EQ(o.sweep_kind, c.kind) << c.oi;
        EXPECT_NEAR(o.sweep_confidence, c.confidence, 1e-12) << c.oi;
        EXPECT_TRUE(o.sweep_tradeable) << c.oi;
        EXPECT_EQ(o.sweep_direction, Direction::Long) << c.oi;
        EXPECT_EQ(o.sweep_level, 99.0) << c.oi;
    }
}

// A swept high that keeps going: two windows later it is scored without a reversal, a continuation
// when open interest rises, weak (at its 0.5 ceiling) otherwise; neither is tradeable.
TEST_F(SweepTest, SweptHighContinuation) {
    struct Case {
        double oi;
        SweepKind kind;
        double confidence;
    };
    // Window volumes 0.5, 0.5, 0.75, 0.25, 2.125 and 0.001 give mean 0.56497 and deviation 0.42195;
    // the volume since the sweep (2.126) scores z 3.6995: 0.25 × 3.6995 × 0.6.
    const Case cases[] = {
        {10.0, SweepKind::Continuation, 0.5549290347},
        {0.0, SweepKind::Weak, 0.5},
        {-10.0, SweepKind::Weak, 0.5},
    };
    for (const auto& c : cases) {
        SweepProcessor fresh;
        sweep_ = fresh;
        oi_ = c.oi;
        run({
                {100.0, 0.25, false, kIdle, 0},
                {100.0, 0.25, false, kIdle, 1},
                {100.0, 0.25, false, kIdle, 1},
                {100.0, 0.25, false, kIdle, 2},
                {100.0, 0.75, false, kIdle, 3},
                {100.0, 0.25, false, kIdle, 4},
                {101.0, 0.125, false, kHigh, 4},
                {101.5, 2.0, false, kHigh, 5},  // one window after the sweep, still above 100
                {101.6, 0.001, true, kIdle, 6},
            },
            "continuation");
        const auto& o = sweep_.outputs();
        EXPECT_EQ(o.sweep_kind, c.kind) << c.oi;
        EXPECT_NEAR(o.sweep_confidence, c.confidence, 1e-9) << c.oi;
        EXPECT_FALSE(o.sweep_tradeable) << c.oi;
        EXPECT_EQ(o.sweep_direction, Direction::Flat) << c.oi;
        EXPECT_EQ(o.sweep_level, 101.0) << c.oi;
        EXPECT_TRUE(o.sweep_active) << c.oi;
    }
}

// After a signal no sweep is detected before the third window close.
TEST_F(SweepTest, Cooldown) {
    struct Case {
        int closes_after_signal;
        SweepPhase phase;
    };
    const Case cases[] = {{1, kIdle}, {2, kIdle}, {3, kHigh}};
    for (const auto& c : cases) {
        SweepProcessor fresh;
        sweep_ = fresh;
        standing_range();
        feed(101.0, 0.25);   // sweep of the 100 high
        feed(99.0, 0.125);   // reversal: signal in window 4
        ASSERT_TRUE(sweep_.outputs().sweep_active);
        feed(100.0, 0.125);  // closes window 5
        for (int i = 1; i < c.closes_after_signal; ++i) feed(100.0, 0.5);
        ASSERT_EQ(sweep_.window_index(), 4u + c.closes_after_signal);
        feed(102.0, 0.125);  // above the 101 high of the sweep
        EXPECT_EQ(sweep_.phase(), c.phase) << c.closes_after_signal;
    }
}

// A signal stays active for ten window closes; kind and direction stay as published.
TEST_F(SweepTest, SignalAgesOut) {
    oi_ = -10.0;
    run({
            {100.0, 0.25, false, kIdle, 0},
            {100.0, 0.25, false, kIdle, 1},
            {100.0, 0.25, false, kIdle, 1},
            {100.0, 0.25, false, kIdle, 2},
            {100.0, 0.75, false, kIdle, 3},
            {100.0, 0.25, false, kIdle, 4},
            {101.0, 0.125, false, kHigh, 4},
            {99.5, 2.0, true, kIdle, 5},
        },
        "signal");
    ASSERT_EQ(sweep_.outputs().sweep_direction, Direction::Short);
    for (std::uint64_t age = 1; age <= 10; ++age) {
        feed(100.0, 0.5);
        EXPECT_EQ(sweep_.outputs().sweep_age, age);
        EXPECT_EQ(sweep_.outputs().sweep_active, age < 10) << age;
    }
    feed(100.0, 0.5);
    EXPECT_EQ(sweep_.outputs().sweep_age, 10u);
    EXPECT_EQ(sweep_.outputs().sweep_kind, SweepKind::StrongReversal);
    EXPECT_EQ(sweep_.outputs().sweep_direction, Direction::Short);
    EXPECT_TRUE(sweep_.outputs().sweep_tradeable);
}

// An extreme that has not been renewed for more than 50 windows is forgotten: the next price starts
// a new one instead of sweeping it.
TEST_F(SweepTest, ExtremesForgottenAfterFiftyWindows) {
    struct Case {
        int trades;  // of 0.5 at 100, each closing one window
        SweepPhase phase;
    };
    const Case cases[] = {{51, kHigh}, {52, kIdle}};
    for (const auto& c : cases) {
        SweepProcessor fresh;
        sweep_ = fresh;
        for (int i = 0; i < c.trades; ++i) feed(100.0, 0.5);
        feed(101.0, 0.125);
        EXPECT_EQ(sweep_.phase(), c.phase) << c.trades;
    }
}

// A window closes at most once per trade: one large trade after a sweep moves the clock one window,
// so the pending sweep still signals (at its second window) rather than expiring.
TEST_F(SweepTest, LargeTradeClosesOneWindow) {
    standing_range();
    feed(101.0, 0.25);
    ASSERT_EQ(sweep_.phase(), kHigh);
    EXPECT_FALSE(feed(101.5, 10.0));
    EXPECT_EQ(sweep_.window_index(), 5u);
    EXPECT_TRUE(feed(101.5, 0.001));
    EXPECT_EQ(sweep_.window_index(), 6u);
    EXPECT_EQ(sweep_.phase(), kIdle);
}

// Trades that cannot be measured are left out: they neither stand as extremes nor reach the window
// statistics.
TEST_F(SweepTest, UnusableTradesLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> trades[] = {{0.0, 0.25}, {-1.0, 0.25}, {nan, 0.25}, {inf, 0.25},
                                                {100.0, nan}, {100.0, -0.25}, {100.0, inf}};
    standing_range();
    for (const auto& [price, size] : trades) {
        EXPECT_FALSE(feed(price, size));
        EXPECT_EQ(sweep_.phase(), kIdle);
        EXPECT_EQ(sweep_.window_index(), 4u);
    }
    feed(99.0, 0.25);  // the low of 100 is still the one to sweep
    EXPECT_EQ(sweep_.phase(), kLow);
    EXPECT_TRUE(feed(100.5, 0.25));
    EXPECT_EQ(sweep_.outputs().sweep_confidence, 0.2);
}

// Scoring, with mean 0 and variance 1 so that the z values are the sizes themselves.
TEST(SweepScore, Table) {
    struct Case {
        std::string name;
        bool reversal;
        double max_trade_size, volume_since, var, oi, vp;
        SweepScore score;
    };
    const Case cases[] = {
        {"strong: z_vol above 1.2, oi falling", true, 1.0, 1.5, 1.0, -10.0, 0.5,
         {SweepKind::StrongReversal, 0.5 * 0.85, true}},
        {"same with oi rising: weak, z_vol / 3", true, 1.0, 1.5, 1.0, 10.0, 0.5, {SweepKind::Weak, 0.5, false}},
        {"strong, zmax 4.5", true, 4.5, 1.0, 1.0, -10.0, 0.5, {SweepKind::StrongReversal, 0.85, true}},
        {"reversal, zmax 4.5", true, 4.5, 1.0, 1.0, 10.0, 0.5, {SweepKind::Reversal, 0.68, true}},
        {"reversal at oi 0", true, 1.0, 1.9, 1.0, 0.0, 0.0, {SweepKind::Reversal, 1.9 / 3.0 * 0.8, true}},
        {"strong by size alone", true, 2.01, 0.0, 1.0, -1.0, 0.0, {SweepKind::StrongReversal, 0.67, true}},
        {"strong at its top: vp 0", true, 9.0, 9.0, 1.0, -1.0, 0.0, {SweepKind::StrongReversal, 1.0, true}},
        {"strong at its top: vp 1", true, 9.0, 9.0, 1.0, -1.0, 1.0, {SweepKind::StrongReversal, 0.7, true}},
        {"reversal below its thresholds", true, 2.5, 1.8, 1.0, 1.0, 0.0, {SweepKind::Weak, 0.5, false}},
        {"continuation", false, 0.0, 2.0, 1.0, 1.0, 0.5, {SweepKind::Continuation, 0.3, false}},
        {"continuation at its top", false, 0.0, 5.0, 1.0, 1.0, 0.5, {SweepKind::Continuation, 0.6, false}},
        {"no continuation with oi falling", false, 0.0, 2.0, 1.0, -1.0, 0.5, {SweepKind::Weak, 0.5, false}},
        {"no continuation at z_vol 1.5", false, 9.0, 1.5, 1.0, 1.0, 0.5, {SweepKind::Weak, 0.5, false}},
        {"weak floor", false, 0.0, -3.0, 1.0, 1.0, 0.5, {SweepKind::Weak, 0.2, false}},
        {"weak between bounds", false, 0.0, 1.2, 1.0, -1.0, 0.5, {SweepKind::Weak, 0.4, false}},
        {"no variance: z values 0", true, 100.0, 100.0, 0.0, -10.0, 0.5, {SweepKind::Weak, 0.2, false}},
        {"variance below the guard", true, 100.0, 100.0, 1e-21, -10.0, 0.5, {SweepKind::Weak, 0.2, false}},
    };
    for (const auto& c : cases) {
        const SweepScore s = SweepProcessor::score({.reversal = c.reversal,
                                                    .max_trade_size = c.max_trade_size,
                                                    .volume_since = c.volume_since,
                                                    .window_mean = 0.0,
                                                    .window_var = c.var,
                                                    .funding_oi_delta = c.oi,
                                                    .vol_percentile = c.vp});
        EXPECT_EQ(s.kind, c.score.kind) << c.name;
        EXPECT_NEAR(s.confidence, c.score.confidence, 1e-12) << c.name;
        EXPECT_EQ(s.tradeable, c.score.tradeable) << c.name;
    }
}

TEST(SweepScore, DebugTexts) {
    std::ostringstream os;
    os << SweepKind::StrongReversal << ' ' << SweepKind::Reversal << ' ' << SweepKind::Continuation << ' '
       << SweepKind::Weak << ' ' << SweepKind::NoSweep << ' ' << SweepPhase::HighSwept << ' '
       << SweepPhase::LowSwept << ' ' << SweepPhase::Idle;
    EXPECT_EQ(os.str(), "StrongReversal Reversal Continuation Weak NoSweep HighSwept LowSwept Idle");
}

}  // namespace
