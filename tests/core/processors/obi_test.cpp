#include "core/processors/obi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kelvane::events::BookEvent;
using kelvane::events::PriceLevel;
using kelvane::processors::ObiChanges;
using kelvane::processors::ObiOutputs;
using kelvane::processors::ObiProcessor;

constexpr double kDefaultSpan = 100.0;

BookEvent book(std::vector<PriceLevel> bids, std::vector<PriceLevel> asks) {
    return BookEvent{.bids = std::move(bids), .asks = std::move(asks), .timestamp = 1'700'000'000'000'000};
}

// A one-level book at bid 100 / ask 101 with one order per side: both levels sit equally far from
// the mid, so the weighted imbalance is (bid − ask) / (bid + ask).
BookEvent top(double bid_size, double ask_size) {
    return book({{100.0, bid_size, 1}}, {{101.0, ask_size, 1}});
}

void expect_same(const ObiOutputs& a, const ObiOutputs& b, const std::string& name) {
    EXPECT_EQ(a.obi_depth_imbalance, b.obi_depth_imbalance) << name;
    EXPECT_EQ(a.obi_weighted_imbalance, b.obi_weighted_imbalance) << name;
    EXPECT_EQ(a.obi_count_imbalance, b.obi_count_imbalance) << name;
    EXPECT_EQ(a.obi_size_count_div, b.obi_size_count_div) << name;
    EXPECT_EQ(a.obi_top_imbalance, b.obi_top_imbalance) << name;
    EXPECT_EQ(a.obi_velocity, b.obi_velocity) << name;
    EXPECT_EQ(a.obi_mid, b.obi_mid) << name;
    EXPECT_EQ(a.obi_microprice, b.obi_microprice) << name;
    EXPECT_EQ(a.obi_micro_dev_bps, b.obi_micro_dev_bps) << name;
    EXPECT_EQ(a.obi_micro_zscore, b.obi_micro_zscore) << name;
}

TEST(ObiProcessor, OneBookMeasures) {
    struct Case {
        std::string name;
        BookEvent book;
        double depth, weighted, count, size_count, top, mid, microprice, micro_dev_bps;
    };
    const Case cases[] = {
        // Depth over all levels; the 99 bid is 0.5 % from the mid 100.5 (weight 1/5.975...).
        {"depth 3+1 against 2", book({{100.0, 3.0, 1}, {99.0, 1.0, 1}}, {{101.0, 2.0, 1}}), 2.0 / 6.0,
         (3.0 / 5.9751243781 + 1.0 / 15.925373134 - 2.0 / 5.9751243781) /
             (3.0 / 5.9751243781 + 1.0 / 15.925373134 + 2.0 / 5.9751243781),
         (2.0 - 1.0) / 3.0, (2.0 - 2.0) / 4.0, (3.0 - 2.0) / 5.0, 100.5, (0.6 - 0.5) * 1.0 + 100.5,
         0.1 / 100.5 * 10'000},
        // A locked book: the best levels sit at the mid (weight 1), the 99.9 bid 0.1 % away (weight 0.5).
        {"weights 1 and 0.5", book({{100.0, 1.0, 1}, {99.9, 2.0, 1}}, {{100.0, 1.0, 1}}), 0.5, 1.0 / 3.0, 1.0 / 3.0,
         (1.5 - 1.0) / 2.5, 0.0, 100.0, 100.0, 0.0},
        {"microprice 3 against 1", top(3.0, 1.0), 0.5, 0.5, 0.0, 0.5, 0.5, 100.5, 100.75, 0.25 / 100.5 * 10'000},
        // Orders: the bid's two orders of 2 against the ask's two orders of 1.
        {"order counts", book({{100.0, 4.0, 2}}, {{101.0, 2.0, 2}}), 1.0 / 3.0, 1.0 / 3.0, 0.0, 1.0 / 3.0, 1.0 / 3.0,
         100.5, (4.0 / 6.0 - 0.5) + 100.5, (1.0 / 6.0) / 100.5 * 10'000},
        {"crossed book", book({{101.0, 1.0, 1}}, {{100.0, 3.0, 1}}), -0.5, -0.5, 0.0, -0.5, -0.5, 100.5,
         (0.25 - 0.5) * -1.0 + 100.5, 0.25 / 100.5 * 10'000},
        {"zero sizes", top(0.0, 0.0), 0.0, 0.0, 0.0, 0.0, 0.0, 100.5, 100.0, -0.5 / 100.5 * 10'000},
    };
    for (const auto& c : cases) {
        ObiProcessor obi(kDefaultSpan);
        EXPECT_EQ(obi.on_book(c.book), (ObiChanges{})) << c.name;
        const ObiOutputs& o = obi.outputs();
        EXPECT_NEAR(o.obi_depth_imbalance, c.depth, 1e-9) << c.name;
        EXPECT_NEAR(o.obi_weighted_imbalance, c.weighted, 1e-9) << c.name;
        EXPECT_NEAR(o.obi_count_imbalance, c.count, 1e-9) << c.name;
        EXPECT_NEAR(o.obi_size_count_div, c.size_count, 1e-9) << c.name;
        EXPECT_NEAR(o.obi_top_imbalance, c.top, 1e-9) << c.name;
        EXPECT_EQ(o.obi_mid, c.mid) << c.name;
        EXPECT_NEAR(o.obi_microprice, c.microprice, 1e-9) << c.name;
        EXPECT_NEAR(o.obi_micro_dev_bps, c.micro_dev_bps, 1e-6) << c.name;
        EXPECT_EQ(o.obi_micro_zscore, 0.0) << c.name;
        EXPECT_EQ(o.obi_velocity, 0.0) << c.name;  // one value in the history: no velocity yet
    }
}

TEST(ObiProcessor, MicropriceDeviationOfThreeAgainstOne) {
    ObiProcessor obi(kDefaultSpan);
    obi.on_book(top(3.0, 1.0));
    EXPECT_NEAR(obi.outputs().obi_microprice, 100.75, 1e-9);
    EXPECT_NEAR(obi.outputs().obi_micro_dev_bps, 24.8756, 1e-4);
}

// Books that cannot be measured leave every output as the last good book set it, and a good book
// afterwards gives what it gives without them: a zero or missing price never reaches the averages.
TEST(ObiProcessor, UnusableBooksChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        BookEvent book;
    };
    const Case cases[] = {
        {"no asks", book({{100.0, 1.0, 1}}, {})},
        {"no bids", book({}, {{101.0, 1.0, 1}})},
        {"empty", book({}, {})},
        {"zero prices", book({{0.0, 1.0, 1}}, {{0.0, 2.0, 1}})},
        {"zero bid", book({{0.0, 1.0, 1}}, {{101.0, 2.0, 1}})},
        {"negative ask", book({{100.0, 1.0, 1}}, {{-101.0, 2.0, 1}})},
        {"mid of zero", book({{-1.0, 1.0, 1}}, {{1.0, 2.0, 1}})},
        {"NaN bid", book({{nan, 1.0, 1}}, {{101.0, 2.0, 1}})},
        {"infinite ask", book({{100.0, 1.0, 1}}, {{inf, 2.0, 1}})},
    };
    for (const auto& c : cases) {
        ObiProcessor obi(kDefaultSpan), reference(kDefaultSpan);
        obi.on_book(top(3.0, 1.0));
        reference.on_book(top(3.0, 1.0));
        const ObiOutputs before = obi.outputs();
        EXPECT_EQ(obi.on_book(c.book), (ObiChanges{})) << c.name;
        expect_same(obi.outputs(), before, c.name);

        obi.on_book(top(1.0, 3.0));
        reference.on_book(top(1.0, 3.0));
        expect_same(obi.outputs(), reference.outputs(), c.name + ", next book");
        EXPECT_TRUE(std::isfinite(obi.outputs().obi_weighted_imbalance)) << c.name;
    }
}

// The smoothed imbalance follows the EMA of span 100 (alpha 2/101); the velocity starts with the
// second book.
TEST(ObiProcessor, SmoothingAndFirstVelocity) {
    ObiProcessor obi(kDefaultSpan);
    obi.on_book(top(3.0, 1.0));  // raw 0.5
    EXPECT_NEAR(obi.outputs().obi_weighted_imbalance, 0.5, 1e-9);
    obi.on_book(top(1.0, 3.0));  // raw -0.5
    const double alpha = 2.0 / 101.0;
    EXPECT_NEAR(obi.outputs().obi_weighted_imbalance, 0.5 - alpha, 1e-9);
    EXPECT_NEAR(obi.outputs().obi_velocity, -alpha, 1e-9);
}

// With a span of 1 the smoothed imbalance is the raw one, so the steps below are exact: the
// velocity (span 20) turns negative at the third book; the divergence of average order sizes
// changes sign at the fifth while the velocity keeps its sign.
TEST(ObiProcessor, VelocityFlipsAndSizeCountChanges) {
    struct Step {
        BookEvent book;
        ObiChanges changes;
        double velocity;
    };
    const double v2 = 0.1 - 2.0 / 21.0 * 1.1;  // 0.1 moved 2/21 of the way to the change -1.0
    const Step steps[] = {
        // raw 0: no velocity yet; equal average sizes, divergence sign 0
        {top(1.0, 1.0), {false, false}, 0.0},
        // raw 0.1: the first velocity is the change itself; the stored signs were 0
        {top(1.1, 0.9), {false, false}, 0.1},
        // raw -0.9: the velocity turns negative, a flip
        {top(0.1, 1.9), {true, true}, v2},
        // the same book: the velocity decays and stays negative
        {top(0.1, 1.9), {false, false}, v2 * 19.0 / 21.0},
        // the same sizes, but the ask's 1.9 now in 38 orders: the bid's orders are the larger ones
        {book({{100.0, 0.1, 1}}, {{101.0, 1.9, 38}}), {true, false}, v2 * 19.0 / 21.0 * 19.0 / 21.0},
    };
    ObiProcessor obi(1.0);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(obi.on_book(s.book), s.changes) << "step " << i;
        EXPECT_NEAR(obi.outputs().obi_velocity, s.velocity, 1e-9) << "step " << i;
    }
}

// Deviations of the microprice feed the z-score (span 200): a book leaning the other way after a
// run of equal ones scores far from 0.
TEST(ObiProcessor, MicroZScore) {
    ObiProcessor obi(kDefaultSpan);
    for (int i = 0; i < 5; ++i) obi.on_book(top(3.0, 1.0));
    EXPECT_EQ(obi.outputs().obi_micro_zscore, 0.0);
    obi.on_book(top(1.0, 3.0));
    // One step away from a constant series: z = sqrt((1 - alpha) / alpha) below, alpha 2/201.
    EXPECT_NEAR(obi.outputs().obi_micro_zscore, -std::sqrt((1.0 - 2.0 / 201.0) / (2.0 / 201.0)), 1e-6);
}

}  // namespace
