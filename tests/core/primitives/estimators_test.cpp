/*
 * Checks the streaming estimators and numeric helpers against values worked out by hand. Ema and
 * EwZScore carry state from sample to sample: a factory fixes alpha, the first update seeds the
 * mean, and each later one returns its result from the state it has just changed, so the order of
 * updates matters. The decay helpers and saturating_cast are tested as plain functions, with
 * elapsed_us feeding decay_factor. Most comparisons are exact, so even a rearranged formula that
 * rounds differently can fail here.
 */
#include "core/primitives/decay.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/saturating.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace kelvane::primitives;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Alpha is 2 / (span + 1), so a span of 800 gives 2 / 801, written out as a literal in its row.
TEST(Ema, AlphaFromSpan) {
    struct Case {
        double span, alpha;
    };
    const Case cases[] = {{20, 2.0 / 21}, {100, 2.0 / 101}, {800, 0.0024968789013732834}, {1000, 2.0 / 1001}};
    for (const auto& c : cases) EXPECT_EQ(Ema::with_span(c.span).alpha, c.alpha) << c.span;
}

TEST(Ema, FirstValueThenWeightedUpdates) {
    struct Case {
        const char* name;
        double alpha;
        // values[i] is what update must return for inputs[i], so both lists need the same length.
        std::vector<double> inputs;
        std::vector<double> values;
    };
    // With alpha 0.5, 20 after 10 gives 15, and 0 after that gives 7.5. In the zero row 8 must
    // give 0.25 × 8 = 2; an average that took a value of 0 to mean "not started" would return 8.
    const Case cases[] = {
        {"first value taken as is", 0.5, {10.0}, {10.0}},
        {"half way each step", 0.5, {10.0, 20.0, 0.0}, {10.0, 15.0, 7.5}},
        {"a first zero still initialises", 0.25, {0.0, 8.0}, {0.0, 2.0}},
        {"alpha 1 follows the input", 1.0, {3.0, -4.0}, {3.0, -4.0}},
    };
    for (const auto& c : cases) {
        auto ema = Ema::with_alpha(c.alpha);
        EXPECT_FALSE(ema.initialized);
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(ema.update(c.inputs[i]), c.values[i]) << c.name << " step " << i;
            EXPECT_TRUE(ema.initialized);
        }
    }
    auto ema = Ema::with_alpha(0.5);
    ema.update(4.0);
    ema.reset();
    EXPECT_FALSE(ema.initialized);
    // After the reset 8 is a first value again; had the old 4 survived, the result would be 6.
    EXPECT_EQ(ema.update(8.0), 8.0);
}

TEST(EwZScore, HandComputedSequence) {
    // alpha 0.5: 1 -> z 0 (mean 1, var 0); 3 -> d 2, mean 2, var 0.5 × (0 + 2 × 1) = 1, z = (3 − 2) / 1;
    // 3 -> d 1, mean 2.5, var 0.5 × (1 + 0.5) = 0.75, z = 0.5 / √0.75.
    auto z = EwZScore::with_alpha(0.5);
    EXPECT_EQ(z.update(1.0), 0.0);
    EXPECT_EQ(z.mean, 1.0);
    EXPECT_EQ(z.var, 0.0);
    EXPECT_EQ(z.update(3.0), 1.0);
    EXPECT_EQ(z.mean, 2.0);
    EXPECT_EQ(z.var, 1.0);
    // The root of 0.75 is inexact, so this check allows a few units in the last place. The other
    // expected values are exact in binary.
    EXPECT_DOUBLE_EQ(z.update(3.0), 0.5 / std::sqrt(0.75));
    EXPECT_EQ(z.mean, 2.5);
    EXPECT_EQ(z.var, 0.75);
}

TEST(EwZScore, NoDeviationGivesZero) {
    auto z = EwZScore::with_span(400);
    // Equal samples keep the variance at 0, where a plain division would be 0 / 0 and yield NaN.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(z.update(5.0), 0.0);
    // A deviation just under 1e-10 is still no deviation.
    auto tiny = EwZScore::with_alpha(0.5);
    tiny.update(0.0);
    EXPECT_EQ(tiny.update(1e-10), 0.0);  // var 0.5 × 1e-10 × 0.5e-10 → s ≈ 5e-11
    // One real deviation brings the score back: mean about 0.5, var about 0.25, so z is about 1.
    EXPECT_NE(tiny.update(1.0), 0.0);
}

TEST(Decay, FactorUsesTheEnginesConstant) {
    struct Case {
        std::uint64_t dt_us;
        double half_life_us;
        double factor;
    };
    const Case cases[] = {
        {0, 30e6, 1.0},
        {30'000'000, 30e6, std::exp(-0.693)},
        {60'000'000, 30e6, std::exp(-1.386)},
        {1'000'000, 86'400'000'000.0, std::exp(-0.693 / 86'400.0)},
    };
    for (const auto& c : cases) EXPECT_EQ(decay_factor(c.dt_us, c.half_life_us), c.factor) << c.dt_us;
    // One half-life is not exactly a half: 0.693 is not ln 2.
    EXPECT_GT(decay_factor(30'000'000, 30e6), 0.5);
    // The tolerance of 1e-7 is far smaller than the gap of 7.4e-5 to one half, so a constant of ln
    // 2 would fail.
    EXPECT_NEAR(decay_factor(30'000'000, 30e6), 0.5000736, 1e-7);
}

TEST(Decay, ElapsedSaturatesAtZero) {
    EXPECT_EQ(elapsed_us(10, 4), 6u);
    // A plain unsigned 4 - 10 would wrap to nearly 2^64 and decay everything to nothing. Held at
    // 0, a timestamp that runs backwards gives a factor of 1.
    EXPECT_EQ(elapsed_us(4, 10), 0u);
    EXPECT_EQ(elapsed_us(0, UINT64_MAX), 0u);
    EXPECT_EQ(decay_factor(elapsed_us(4, 10), 1e6), 1.0);
}

TEST(Saturating, FloatToInteger) {
    struct Case {
        double v;
        std::uint64_t u64;
        std::int64_t i64;
        std::uint32_t u32;
    };
    // Fractions are cut towards zero (-3.9 gives -3), values out of range stop at the nearest
    // limit and NaN gives 0; a bare static_cast is undefined for NaN and out-of-range values.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself already
    // rounds to 9007199254740992.
    const Case cases[] = {
        {kNaN, 0, 0, 0},
        {-1.0, 0, -1, 0},
        {-kInf, 0, INT64_MIN, 0},
        {kInf, UINT64_MAX, INT64_MAX, UINT32_MAX},
        {3.9, 3, 3, 3},
        {-3.9, 0, -3, 0},
        {1e300, UINT64_MAX, INT64_MAX, UINT32_MAX},
        {18446744073709551615.0, UINT64_MAX, INT64_MAX, UINT32_MAX},  // 2^64 as a double
        {9007199254740993.0, 9007199254740992u, 9007199254740992, UINT32_MAX},
        {4294967295.5, 4294967295u, 4294967295, UINT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_cast<std::uint64_t>(c.v), c.u64) << c.v;
        EXPECT_EQ(saturating_cast<std::int64_t>(c.v), c.i64) << c.v;
        EXPECT_EQ(saturating_cast<std::uint32_t>(c.v), c.u32) << c.v;
    }
}

}  // namespace
