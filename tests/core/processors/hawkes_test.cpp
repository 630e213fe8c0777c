/*
 * Each trade adds excitation to an intensity that decays towards a baseline, and the model's
 * parameters are refitted now and then from the spacing of the trades. The tests check the
 * starting parameters, then compare the refits with the same statistics kept beside the processor,
 * and finally the cascade flag, which combines the intensity's z-score with the branching ratio.
 * Trade counts matter throughout: the first refit comes at trade 100 and later ones at multiples
 * of 50.
 */
#include "core/processors/hawkes.hpp"

#include "core/primitives/ew_zscore.hpp"
#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using kelvane::primitives::EwZScore;
using kelvane::processors::HawkesProcessor;
using kelvane::testing::trade;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;
constexpr double kMu = HawkesProcessor::kStartBaseline;
constexpr double kAlpha = HawkesProcessor::kStartExcitation;
// A rate per microsecond: about 0.707 of the excitation is left after one second, so it halves in
// about two.
constexpr double kBeta = HawkesProcessor::kDecay;

TEST(Hawkes, FirstTradesAndDecay) {
    HawkesProcessor p;
    p.on_trade(trade(kT0, 100.0, 1.0));
    EXPECT_EQ(p.outputs().hawkes_intensity, kMu + kAlpha);
    EXPECT_NEAR(p.outputs().hawkes_branching, 0.7, 1e-6);
    EXPECT_EQ(p.outputs().hawkes_intensity_zscore, 0.0);
    EXPECT_FALSE(p.outputs().hawkes_cascade);

    p.on_trade(trade(kT0 + 1'000'000, 100.0, 1.0));
    // What is left of the first trade's excitation, plus the baseline and the new trade's own
    // excitation.
    const double second = kAlpha * std::exp(-kBeta * 1e6) + kMu + kAlpha;
    EXPECT_DOUBLE_EQ(p.outputs().hawkes_intensity, second);
    EXPECT_NEAR(std::exp(-kBeta * 1e6), 0.707, 1e-3);

    // A trade at the same time (or earlier) starts the intensity afresh.
    p.on_trade(trade(kT0 + 1'000'000, 100.0, 1.0));
    EXPECT_EQ(p.outputs().hawkes_intensity, kMu + kAlpha);
    p.on_trade(trade(kT0, 100.0, 1.0));
    EXPECT_EQ(p.outputs().hawkes_intensity, kMu + kAlpha);
    EXPECT_EQ(p.trade_count(), 4u);
}

// Feeds trades separated by `intervals` (cycled) and checks the refits against the interval
// statistics computed beside it.
struct RefitCase {
    const char* name;
    std::vector<std::uint64_t> intervals;
};

TEST(Hawkes, RefitFromTheIntervals) {
    const RefitCase cases[] = {
        {"regular", {1000}},                                   // cv 0: no self-excitation
        {"bursty", {1000, 1000, 1000, 1000, 1000, 1000, 60'000}},  // cv above 1
        {"very bursty", {100, 100, 100, 100, 100, 100, 100, 100, 100, 400'000}},
    };
    for (const auto& c : cases) {
        HawkesProcessor p;
        EwZScore intervals = EwZScore::with_span(200);
        std::uint64_t t = kT0;
        double baseline = kMu, excitation = kAlpha;
        // 160 trades take in the refits at 100 and 150, and the trades between them show that the
        // parameters hold still until the next one.
        for (std::uint64_t n = 1; n <= 160; ++n) {
            if (n > 1) {
                const std::uint64_t dt = c.intervals[(n - 2) % c.intervals.size()];
                t += dt;
                // Updated before the processor sees the trade, because a refit at trade n includes
                // the interval that ends there.
                intervals.update(static_cast<double>(dt));
            }
            p.on_trade(trade(t, 100.0, 1.0));
            if (n >= 100 && n % 50 == 0) {
                const double m = intervals.mean, s = std::sqrt(intervals.var);
                const double cv = s / (m + 1e-15);
                // Intervals no more irregular than a Poisson process (cv up to 1) give no
                // self-excitation. Above that, cv 2 gives 1 - 1/4 = 0.75; the cap of 0.95, reached
                // at a cv of about 4.5, keeps the branching below 1.
                const double k = cv > 1.0 ? std::clamp(1.0 - 1.0 / (cv * cv), 0.0, 0.95) : 0.0;
                // The baseline supplies the share of trades that excitation does not: with k 0.75
                // and a mean interval of 1000 µs it is 0.25 / 1000 = 0.00025 per µs.
                baseline = std::max((1.0 - k) / m, 1e-9);
                excitation = k * kBeta;
            }
            ASSERT_DOUBLE_EQ(p.baseline(), baseline) << c.name << " trade " << n;
            ASSERT_DOUBLE_EQ(p.excitation(), excitation) << c.name << " trade " << n;
            ASSERT_DOUBLE_EQ(p.outputs().hawkes_branching, std::clamp(excitation / kBeta, 0.0, 1.0)) << c.name << " trade " << n;
        }
    }
}

TEST(Hawkes, RegularIntervalsGiveNoExcitation) {
    HawkesProcessor p;
    // Exactly 100 trades, so the last one triggers the first refit and replaces the starting
    // branching of 0.7.
    for (std::uint64_t n = 0; n < 100; ++n) p.on_trade(trade(kT0 + n * 1000, 100.0, 1.0));
    EXPECT_EQ(p.outputs().hawkes_branching, 0.0);
    EXPECT_DOUBLE_EQ(p.baseline(), 1.0 / 1000.0);
}

TEST(Hawkes, CascadeNeedsBothTheZScoreAndTheBranching) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> intervals;  // before the burst, cycled over 99 intervals
        bool cascade;
    };
    const Case cases[] = {
        {"calm then burst", {2000}, false},
        {"bursty then burst", {100, 100, 100, 100, 100, 100, 100, 100, 100, 400'000}, true},
    };
    for (const auto& c : cases) {
        HawkesProcessor p;
        std::uint64_t t = kT0;
        // The run-up ends on the refit at trade 100. The 40 burst trades stop at 140, before the
        // next refit, so the branching stays as the run-up set it.
        for (std::size_t n = 0; n < 100; ++n) {
            if (n > 0) t += c.intervals[(n - 1) % c.intervals.size()];
            p.on_trade(trade(t, 100.0, 1.0));
        }
        bool high_z = false, cascade = false;
        for (int n = 0; n < 40; ++n) {
            t += 5;
            p.on_trade(trade(t, 100.0, 1.0));
            high_z = high_z || p.outputs().hawkes_intensity_zscore > 2.0;
            cascade = cascade || p.outputs().hawkes_cascade;
            EXPECT_EQ(p.outputs().hawkes_cascade, p.outputs().hawkes_intensity_zscore > 2.0 && p.outputs().hawkes_branching > 0.85) << c.name;
        }
        // The z-score passes 2 in both cases, so only the branching keeps the calm one from being
        // a cascade: it is 0 there, while more than 0.85 needs a cv above about 2.6.
        EXPECT_TRUE(high_z) << c.name;
        EXPECT_EQ(cascade, c.cascade) << c.name;
    }
}

}  // namespace
