/*
 * Checks a tracker that folds samples into a running high and low, and the divergence test built
 * on two such trackers. Samples enter through update; advance_epoch then stores the pair in the
 * highs and lows histories and starts afresh. An epoch becomes visible to detect_divergence only
 * once it has been closed, so the helper below closes each one it feeds. One test bypasses this
 * path and sets the running values directly, to compare single updates bit by bit.
 */
#include "core/primitives/extremes_tracker.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using kelvane::primitives::detect_divergence;
using kelvane::primitives::ExtremesTracker;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ExtremesTracker, EpochsKeepTheirHighAndLow) {
    ExtremesTracker t(10);
    // The empty state is inverted, high at -inf and low at +inf, so the first real sample replaces
    // both.
    EXPECT_EQ(t.current_high, -kInf);
    EXPECT_EQ(t.current_low, kInf);
    t.advance_epoch();  // nothing seen: nothing added
    EXPECT_EQ(t.highs.count(), 0u);

    for (double x : {3.0, 1.0, kNaN, 2.0}) t.update(x);  // NaN is passed over
    EXPECT_EQ(t.current_high, 3.0);
    EXPECT_EQ(t.current_low, 1.0);
    t.advance_epoch();
    EXPECT_EQ(t.highs.count(), 1u);
    EXPECT_EQ(t.highs.get(0), 3.0);
    EXPECT_EQ(t.lows.get(0), 1.0);
    EXPECT_EQ(t.current_high, -kInf);
    EXPECT_EQ(t.current_low, kInf);

    t.advance_epoch();  // an empty epoch again adds nothing
    t.update(kNaN);     // nor does one that saw only NaN
    t.advance_epoch();
    EXPECT_EQ(t.highs.count(), 1u);

    // With the epoch stored earlier this makes 13 for 10 places. The three oldest drop out,
    // leaving 2 to 11, with 11 at index 0 and 2 at index 9.
    for (int i = 0; i < 12; ++i) {
        t.update(i);
        t.advance_epoch();
    }
    EXPECT_EQ(t.highs.count(), 10u);
    EXPECT_EQ(t.highs.get(0), 11.0);
    EXPECT_EQ(t.lows.get(9), 2.0);
}

// One epoch as (low, high).
struct Epoch {
    double low, high;
};

// Every epoch is closed, the last one included, so the tracker returned has an empty running
// epoch. More than 10 epochs would push out the oldest.
ExtremesTracker tracker(const std::vector<Epoch>& epochs) {
    ExtremesTracker t(10);
    for (const auto& e : epochs) {
        t.update(e.low);
        t.update(e.high);
        t.advance_epoch();
    }
    return t;
}

// The running high and low are those of std::fmax and std::fmin to the bit: equal values (signed
// zeros among them) and NaN on either side included.
TEST(ExtremesTracker, UpdateIsTheLibraryMaxAndMin) {
    struct Case {
        double running;
        double x;
    };
    const Case cases[] = {{-kInf, 1.0}, {1.0, 2.0}, {2.0, 1.0}, {1.0, 1.0}, {0.0, -0.0}, {-0.0, 0.0},
                          {3.0, kNaN}, {kNaN, 3.0}, {kNaN, kNaN}, {-kInf, kNaN}, {kInf, -kInf}, {-5.0, -5.0}};
    // Compares bit patterns because == holds 0.0 and -0.0 equal and NaN unequal to itself.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    // Called through pointers, so that the compiler cannot fold them into its own idea of the result.
    double (*volatile lib_max)(double, double) = static_cast<double (*)(double, double)>(&std::fmax);
    double (*volatile lib_min)(double, double) = static_cast<double (*)(double, double)>(&std::fmin);
    for (const Case& c : cases) {
        ExtremesTracker t(2);
        // Set directly because updates pass over NaN and so would not bring a fresh tracker to a
        // running value of NaN.
        t.current_high = c.running;
        t.current_low = c.running;
        t.update(c.x);
        // The expected value is asked of the library at run time, since the standard does not fix
        // which zero fmax(0.0, -0.0) returns.
        EXPECT_EQ(bits(t.current_high), bits(lib_max(c.running, c.x))) << c.running << " " << c.x;
        EXPECT_EQ(bits(t.current_low), bits(lib_min(c.running, c.x))) << c.running << " " << c.x;
    }
}

TEST(DetectDivergence, Cases) {
    struct Case {
        const char* name;
        std::vector<Epoch> price, indicator;
        bool divergence;
    };
    // Both sides need two closed epochs. In the bullish row the price low falls from 100 to 99
    // while the indicator low rises from -2 to -1; in the bearish row the price high rises from
    // 100 to 101 while the indicator high falls from 3 to 2. Both comparisons are strict, so equal
    // extremes give no divergence.
    const Case cases[] = {
        {"no epochs", {}, {}, false},
        {"one price epoch", {{99, 105}}, {{-2, 0}, {-1, 0}}, false},
        {"one indicator epoch", {{100, 105}, {99, 104}}, {{-1, 0}}, false},
        {"bullish: lower price low, higher indicator low", {{100, 105}, {99, 104}}, {{-2, 0}, {-1, 0}}, true},
        {"bearish: higher price high, lower indicator high", {{95, 100}, {95, 101}}, {{0, 3}, {0, 2}}, true},
        {"both fall together", {{100, 105}, {99, 104}}, {{-2, 0}, {-3, 0}}, false},
        {"both rise together", {{95, 100}, {95, 101}}, {{0, 2}, {0, 3}}, false},
        {"equal lows and highs", {{100, 105}, {100, 105}}, {{-2, 3}, {-2, 3}}, false},
        {"only the newest two epochs count", {{90, 95}, {100, 105}, {99, 104}}, {{5, 6}, {-2, 0}, {-1, 0}}, true},
    };
    for (const auto& c : cases) {
        // Price goes first. Swapped, the bullish row would show a low rising from -2 to -1 and
        // highs equal at 0, which is no divergence.
        EXPECT_EQ(detect_divergence(tracker(c.price), tracker(c.indicator)), c.divergence) << c.name;
    }
}

}  // namespace
