#include "core/processors/amro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using kelvane::delta::Direction;
using kelvane::events::ExternalEvent;
using kelvane::primitives::RollingPercentile;
using kelvane::processors::AmroBands;
using kelvane::processors::AmroChanges;
using kelvane::processors::AmroProcessor;
using kelvane::processors::VolatilityOutputs;

constexpr std::uint64_t kStart = 1'797'465'600'000'000;  // 2026-12-17 00:00:00 UTC
constexpr std::uint64_t kSecond = 1'000'000;

// Feeds trades to one oscillator with a chosen volatility rank and one-minute buy share.
struct Tape {
    AmroProcessor amro;
    std::uint64_t time = kStart;
    double vol_percentile = 0.5;
    double flow = 0.5;

    AmroChanges at(std::uint64_t t, double price, double size = 0.1, bool liquidation = false) {
        time = t;
        ExternalEvent::Trade trade;
        trade.timestamp = t;
        trade.price = price;
        trade.size = size;
        trade.is_liquidation = liquidation;
        VolatilityOutputs volatility;
        volatility.vol_percentile = vol_percentile;
        kelvane::processors::FlowImbalanceOutputs shares;
        shares.flow_imb_1m = flow;
        return amro.on_trade(trade, volatility, shares);
    }
    AmroChanges after(std::uint64_t dt, double price, double size = 0.1) { return at(time + dt, price, size); }
};

TEST(AmroProcessor, FirstTradeReportsNothing) {
    Tape tape;
    const auto c = tape.at(kStart, 100.0);
    EXPECT_FALSE(c.changed);
    EXPECT_FALSE(c.zone_changed);
    EXPECT_FALSE(c.divergence);
    EXPECT_FALSE(c.zone_direction.has_value());
    const auto& o = tape.amro.outputs();
    EXPECT_EQ(o.amro_value, 50.0);
    EXPECT_EQ(o.amro_upper_thresh, 70.0);
    EXPECT_EQ(o.amro_lower_thresh, 30.0);
    EXPECT_EQ(o.amro_period_secs, 606.246218);
    EXPECT_FALSE(o.amro_divergence);
    EXPECT_EQ(tape.amro.trade_count(), 0u);
}

// vol_percentile 0.5 and buy share 0.7: τ = 1212.492436 s, a trade 10 s later smooths with
// α = 1 − exp(−10 / 1212.492436) = 0.008213557023813878. An up move of 1.0 weighs 1.2 and, with no
// loss yet, gives 100 (upper zone entered); a down move of 1.0 against the flow weighs 0.8:
// 100 − 100 / ((1 − α) × 1.2α / 0.8α + 1) = 59.80189835995827 (upper zone left).
TEST(AmroProcessor, HandComputedMovesUnderBuyingFlow) {
    Tape tape;
    tape.flow = 0.7;
    tape.at(kStart, 100.0);

    auto c = tape.after(10 * kSecond, 101.0);
    EXPECT_DOUBLE_EQ(tape.amro.outputs().amro_period_secs, 1212.492436);
    EXPECT_EQ(tape.amro.outputs().amro_value, 100.0);
    EXPECT_TRUE(c.zone_changed);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.zone_direction, Direction::Long);

    c = tape.after(10 * kSecond, 100.0);
    EXPECT_NEAR(tape.amro.outputs().amro_value, 59.80189835995827, 1e-9);
    EXPECT_EQ(c.zone_direction, Direction::Flat);
    EXPECT_EQ(tape.amro.trade_count(), 2u);
}

// One up move of 1.0 at buy share 0.5 (weighed 1.0: gain α), then a down move at the case's share
// and time step: value = 100 − 100 / ((1 − α) / w + 1) where w is the weight of the down move. The
// smoothing factor follows the time between trades within [0.001, 0.05].
TEST(AmroProcessor, WeightingAndSmoothingFactor) {
    struct Case {
        const char* name;
        double vol_percentile;
        std::uint64_t dt_us;
        double flow;
        double alpha;   // expected smoothing factor of both moves
        double weight;  // expected weight of the down move
    };
    const Case cases[] = {
        {"10 s, mid volatility, selling flow agrees", 0.5, 10 * kSecond, 0.3, 0.008213557023813878, 1.2},
        {"10 s, mid volatility, buying flow disagrees", 0.5, 10 * kSecond, 0.7, 0.008213557023813878, 0.8},
        {"10 s, lowest volatility: shorter period", 0.0, 10 * kSecond, 0.5, 1.0 - std::exp(-10.0 / 606.246218), 1.0},
        {"10 s, highest volatility: longer period", 1.0, 10 * kSecond, 0.5, 1.0 - std::exp(-10.0 / 1818.738654), 1.0},
        {"1 µs apart: floor of 0.001", 0.5, 1, 0.5, 0.001, 1.0},
        {"an hour apart: ceiling of 0.05", 0.5, 3600 * kSecond, 0.5, 0.05, 1.0},
    };
    for (const auto& c : cases) {
        Tape tape;
        tape.vol_percentile = c.vol_percentile;
        tape.at(kStart, 100.0);
        tape.flow = 0.5;
        tape.after(c.dt_us, 101.0);
        tape.flow = c.flow;
        tape.after(c.dt_us, 100.0);
        const double expected = 100.0 - 100.0 / ((1.0 - c.alpha) / c.weight + 1.0);
        EXPECT_NEAR(tape.amro.outputs().amro_value, expected, 1e-9) << c.name;
        EXPECT_NEAR(tape.amro.outputs().amro_period_secs, (1.0 + 2.0 * c.vol_percentile) * 606.246218, 1e-9)
            << c.name;
    }
}

TEST(AmroProcessor, UpMovesWeighByFlowAgreement) {
    struct Case {
        double flow;
        double weight;
    };
    for (const Case c : {Case{0.7, 1.2}, Case{0.3, 0.8}, Case{0.5, 1.0}}) {
        Tape tape;
        tape.at(kStart, 100.0);
        tape.after(10 * kSecond, 99.0);  // loss α
        tape.flow = c.flow;
        tape.after(10 * kSecond, 100.0);  // gain α × w, loss (1 − α) α
        const double a = 0.008213557023813878;
        EXPECT_NEAR(tape.amro.outputs().amro_value, 100.0 - 100.0 / (c.weight / (1.0 - a) + 1.0), 1e-9) << c.flow;
    }
}

TEST(AmroProcessor, TimeGoingBackwardsUsesTheFloor) {
    Tape tape;
    tape.at(kStart, 100.0);
    tape.at(kStart + 10 * kSecond, 101.0);
    tape.at(kStart + 5 * kSecond, 100.0);  // earlier than the previous trade: Δt saturates at 0
    EXPECT_NEAR(tape.amro.outputs().amro_value, 100.0 - 100.0 / ((1.0 - 0.001) * 0.008213557023813878 / 0.001 + 1.0),
                1e-9);
}

TEST(AmroProcessor, EqualUpAndDownMovesSettleNearFifty) {
    Tape tape;
    tape.at(kStart, 100.0);
    for (int i = 0; i < 400; ++i) tape.after(20 * kSecond, i % 2 == 0 ? 101.0 : 100.0);
    EXPECT_NEAR(tape.amro.outputs().amro_value, 50.0, 2.0);
}

// Zone script (60 s apart, buy share 0.5, fewer than 100 moves so the bands stay 70/30): rising
// prices enter the upper zone, a fall leaves it, a longer fall enters the lower zone, a rise leaves.
TEST(AmroProcessor, ZoneEntriesAndExits) {
    Tape tape;
    tape.at(kStart, 100.0);
    std::vector<Direction> seen;
    double price = 100.0;
    auto run = [&](int n, double step) {
        for (int i = 0; i < n; ++i) {
            price += step;
            const auto c = tape.after(60 * kSecond, price);
            EXPECT_EQ(c.zone_changed, c.zone_direction.has_value());
            if (c.zone_direction) seen.push_back(*c.zone_direction);
        }
    };
    run(10, 1.0);
    EXPECT_GT(tape.amro.outputs().amro_value, 70.0);
    run(20, -1.0);
    EXPECT_LT(tape.amro.outputs().amro_value, 30.0);
    run(15, 1.0);
    EXPECT_GT(tape.amro.outputs().amro_value, 30.0);
    EXPECT_LT(tape.amro.outputs().amro_value, 70.0);
    EXPECT_EQ(tape.amro.outputs().amro_upper_thresh, 70.0);
    EXPECT_EQ(seen, (std::vector<Direction>{Direction::Long, Direction::Flat, Direction::Short, Direction::Flat}));
}

// Sizes of 0.5 close one 1.0-coin window every second trade. The epoch holding 99 and 93.9 has a
// lower price low than the one holding 95 and 94, while the oscillator's low in it (35.5 after the
// rebound to 99) is above the earlier one (23.1): a bullish divergence, seen when that epoch closes.
TEST(AmroProcessor, PriceDivergenceOverVolumeWindows) {
    Tape tape;
    const double prices[] = {100, 101, 102, 103, 95, 94, 99, 93.9, 94};
    const std::size_t n = std::size(prices);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = tape.at(kStart + i * 60 * kSecond, prices[i], 0.5);
        const bool last = i + 1 == n;
        EXPECT_EQ(c.divergence, last) << i;
        EXPECT_EQ(tape.amro.outputs().amro_divergence, last) << i;
        if (last) {
            EXPECT_TRUE(c.changed);
            EXPECT_FALSE(c.zone_changed);
        }
    }
    EXPECT_NEAR(tape.amro.outputs().amro_value, 35.84275141950813, 1e-9);
}

TEST(AmroBands, AdaptFromQuantiles) {
    struct Case {
        double q85, q15;
        double upper, lower;
    };
    const AmroBands start{70.0, 30.0};
    const Case cases[] = {
        {80.0, 60.0, 80.0, 60.0},  // spread 20: the quantiles themselves
        {90.0, 40.0, 76.0, 54.0},  // spread 50: centred on 65, width 22
        {75.0, 65.0, 70.0, 30.0},  // spread 10: unchanged
        {72.0, 60.0, 72.0, 60.0},  // spread exactly 12: taken
        {83.0, 61.0, 83.0, 61.0},  // spread exactly 22: taken as it is
        {83.5, 61.0, 83.25, 61.25},
    };
    for (const auto& c : cases) {
        const auto b = kelvane::processors::adapt_bands(start, c.q85, c.q15);
        EXPECT_DOUBLE_EQ(b.upper, c.upper) << c.q85 << " " << c.q15;
        EXPECT_DOUBLE_EQ(b.lower, c.lower) << c.q85 << " " << c.q15;
    }
}

// Ten values 0 … 9 fill a structure of capacity 10 with 10 bins; the periodic rebuild after the
// tenth push sets the range to [−0.9, 9.9], one value per bin of width 1.08.
TEST(AmroBands, HistogramQuantile) {
    RollingPercentile p(10, 10);
    EXPECT_FALSE(kelvane::processors::histogram_quantile(p, 0.85).has_value());
    for (int i = 0; i < 10; ++i) p.push(i);
    EXPECT_NEAR(*kelvane::processors::histogram_quantile(p, 0.85), -0.9 + 1.08 * 8.5, 1e-9);
    EXPECT_NEAR(*kelvane::processors::histogram_quantile(p, 0.15), -0.9 + 1.08 * 1.5, 1e-9);
    EXPECT_NEAR(*kelvane::processors::histogram_quantile(p, 1.0), 9.9, 1e-9);

    // The one-walk pair equals the two single walks, also where both fall into one bin.
    EXPECT_FALSE(kelvane::processors::band_quantiles(RollingPercentile(10, 10)).has_value());
    RollingPercentile lumpy(1800, 50);
    for (int i = 0; i < 900; ++i) lumpy.push(50.0 + (i % 17 == 0 ? 30.0 : 0.0) + 0.001 * (i % 5));
    for (const RollingPercentile* r : {&p, &lumpy}) {
        const auto both = kelvane::processors::band_quantiles(*r);
        ASSERT_TRUE(both.has_value());
        EXPECT_EQ(both->q15, *kelvane::processors::histogram_quantile(*r, 0.15));
        EXPECT_EQ(both->q85, *kelvane::processors::histogram_quantile(*r, 0.85));
    }
}

// The quantile is found from the nearer end of the histogram in whole counts; it is the value of a
// walk from the first bin in floating point, for targets below, at and between whole counts, around
// empty bins, and for the targets no bin reaches.
TEST(AmroBands, QuantileIsThatOfTheWalkFromTheFirstBin) {
    const auto walk = [](const RollingPercentile& r, double q) {
        const auto hist = r.hist();
        const double target = q * static_cast<double>(r.count());
        const double width = (r.hi() - r.lo()) / static_cast<double>(hist.size());
        std::uint64_t before = 0;
        for (std::size_t k = 0; k < hist.size(); before += hist[k], ++k) {
            if (hist[k] > 0 && static_cast<double>(before + hist[k]) >= target)
                return r.lo() + width * (static_cast<double>(k) + (target - static_cast<double>(before)) / hist[k]);
        }
        return r.hi();
    };
    RollingPercentile gaps(1800, 50);  // two lumps with empty bins between and around them
    for (int i = 0; i < 1000; ++i) gaps.push(i % 3 == 0 ? 80.0 + 0.01 * (i % 7) : 20.0 + 0.01 * (i % 11));
    RollingPercentile small(10, 10);
    for (int i = 0; i < 10; ++i) small.push(i);
    const double qs[] = {-1.0, 0.0, 1e-9, 0.001, 0.15, 0.2, 0.3331, 1.0 / 3.0, 0.5, 0.6667, 0.85, 0.9, 0.999, 1.0,
                         1.0000001, 2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
    for (const RollingPercentile* r : {&gaps, &small}) {
        for (const double q : qs) {
            const auto got = kelvane::processors::histogram_quantile(*r, q);
            ASSERT_TRUE(got.has_value());
            const double want = walk(*r, q);
            EXPECT_TRUE(*got == want || (std::isnan(*got) && std::isnan(want))) << q << ": " << *got << " vs " << want;
        }
    }
}

// Cursors kept from query to query give the quantiles of a search from the first bin after every
// kind of push: samples replaced in bins below, at and above the cursors', range rebuilds both ways,
// the periodic recount, and pushes between queries that the cursors did not see.
TEST(AmroBands, CursorsFollowThePushes) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> normal(50.0, 8.0);
    RollingPercentile p(300, 50);
    kelvane::processors::QuantileCursor q15;
    kelvane::processors::QuantileCursor q85;
    for (int i = 0; i < 5000; ++i) {
        double x = normal(rng);
        if (i % 401 == 0) x = 300.0 + i;  // far above: the range widens
        if (i % 613 == 0) x = -200.0;     // far below
        if (i > 2000 && i < 2600) x = 10.0 + 0.001 * (i % 3);  // a lump in a few bins
        p.push(x);
        if (i % 7 == 3) continue;  // a push the cursors do not see
        const auto both = kelvane::processors::band_quantiles(p, q15, q85);
        ASSERT_TRUE(both.has_value());
        ASSERT_EQ(both->q15, *kelvane::processors::histogram_quantile(p, 0.15)) << "push " << i;
        ASSERT_EQ(both->q85, *kelvane::processors::histogram_quantile(p, 0.85)) << "push " << i;
    }
}

// The bands adapt only once more than 99 moves are counted and more than 299,999,999 µs have passed
// since the first trade. A rise then a fall spreads the values well beyond 22, so adapted bands are
// centred with a width of 22.
TEST(AmroProcessor, BandsAdaptAfterHundredMovesAndFiveMinutes) {
    {
        Tape tape;  // count is the later condition: 10 s apart, five minutes pass at the 30th move
        tape.at(kStart, 100.0);
        double price = 100.0;
        RollingPercentile values(1800, 50);  // what the processor's own structure holds
        for (int i = 1; i <= 99; ++i) {
            tape.after(10 * kSecond, price += (i <= 50 ? 1.0 : -1.0));
            values.push(tape.amro.outputs().amro_value);
        }
        EXPECT_EQ(tape.amro.outputs().amro_upper_thresh, 70.0);
        EXPECT_EQ(tape.amro.outputs().amro_lower_thresh, 30.0);
        tape.after(10 * kSecond, price -= 1.0);
        values.push(tape.amro.outputs().amro_value);
        const auto q85 = kelvane::processors::histogram_quantile(values, 0.85);
        const auto q15 = kelvane::processors::histogram_quantile(values, 0.15);
        ASSERT_TRUE(q85 && q15);
        EXPECT_GT(*q85 - *q15, 22.0);
        EXPECT_DOUBLE_EQ(tape.amro.outputs().amro_upper_thresh, (*q85 + *q15) / 2.0 + 11.0);
        EXPECT_DOUBLE_EQ(tape.amro.outputs().amro_lower_thresh, (*q85 + *q15) / 2.0 - 11.0);
        EXPECT_NEAR(tape.amro.outputs().amro_upper_thresh - tape.amro.outputs().amro_lower_thresh, 22.0, 1e-9);
    }
    {
        Tape tape;  // time is the later condition: one move a second
        tape.at(kStart, 100.0);
        double price = 100.0;
        for (int i = 1; i <= 299; ++i) tape.at(kStart + i * kSecond, price += (i <= 150 ? 1.0 : -1.0));
        tape.at(kStart + 300 * kSecond - 1, price -= 1.0);  // 299,999,999 µs: not more than that
        EXPECT_EQ(tape.amro.outputs().amro_upper_thresh, 70.0);
        tape.at(kStart + 300 * kSecond, price -= 1.0);
        EXPECT_NE(tape.amro.outputs().amro_upper_thresh, 70.0);
        EXPECT_NEAR(tape.amro.outputs().amro_upper_thresh - tape.amro.outputs().amro_lower_thresh, 22.0, 1e-9);
    }
}

// Liquidation trades move the oscillator like any other trade; unusable records are left out and
// cannot poison the averages; a share or rank that is not a number counts as neutral.
TEST(AmroProcessor, LiquidationsAndUnusableInputs) {
    Tape plain, liq;
    plain.at(kStart, 100.0);
    liq.at(kStart, 100.0, 0.1, true);
    for (int i = 1; i < 50; ++i) {
        const double p = 100.0 + (i % 7) - (i % 3);
        plain.at(kStart + i * kSecond, p);
        liq.at(kStart + i * kSecond, p, 0.1, true);
    }
    EXPECT_EQ(plain.amro.outputs().amro_value, liq.amro.outputs().amro_value);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Tape tape;
    tape.at(kStart, 100.0);
    tape.after(kSecond, nan);
    tape.after(kSecond, 0.0);
    tape.after(kSecond, 101.0, nan);
    tape.after(kSecond, 101.0, -1.0);
    EXPECT_EQ(tape.amro.trade_count(), 0u);
    EXPECT_EQ(tape.amro.outputs().amro_value, 50.0);
    tape.flow = nan;
    tape.vol_percentile = nan;
    tape.at(kStart + 10 * kSecond, 99.0);
    tape.at(kStart + 20 * kSecond, 100.0);
    EXPECT_TRUE(std::isfinite(tape.amro.outputs().amro_value));
    EXPECT_NEAR(tape.amro.outputs().amro_value, 100.0 - 100.0 / (1.0 / (1.0 - 0.008213557023813878) + 1.0), 1e-9);
}

}  // namespace
