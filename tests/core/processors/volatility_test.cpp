#include "core/processors/volatility.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvane::events::ExternalEvent;
using kelvane::processors::VolatilityProcessor;
using kelvane::processors::VolRegime;
using quandrel::hypercore::types::Side;

constexpr std::uint64_t kStart = 1'797'465'600'000'000;  // 2026-12-17 00:00:00 UTC

ExternalEvent::Trade trade(double price, Side side = Side::B, bool liquidation = false, double size = 0.1,
                           std::uint64_t time = kStart) {
    ExternalEvent::Trade t;
    t.timestamp = time;
    t.price = price;
    t.size = size;
    t.side = side;
    t.is_liquidation = liquidation;
    return t;
}

TEST(VolRegimeText, DebugAndStoredForms) {
    EXPECT_EQ(debug_text(VolRegime::Low), "Low");
    EXPECT_EQ(debug_text(VolRegime::Medium), "Medium");
    EXPECT_EQ(debug_text(VolRegime::High), "High");
    EXPECT_EQ(text_form(VolRegime::Low), "low");
    EXPECT_EQ(text_form(VolRegime::Medium), "medium");
    EXPECT_EQ(text_form(VolRegime::High), "high");
}

TEST(VolatilityProcessor, FirstTradeLeavesStartValuesAndCounts) {
    VolatilityProcessor v;
    const auto changes = v.on_trade(trade(100.0));
    EXPECT_FALSE(changes.regime_changed);
    EXPECT_EQ(v.trade_count(), 1u);
    const auto& o = v.outputs();
    EXPECT_EQ(o.vol_1m, 0.0);
    EXPECT_EQ(o.vol_4h, 0.0);
    EXPECT_EQ(o.vol_percentile, 0.5);
    EXPECT_EQ(o.vol_regime, VolRegime::Medium);
    EXPECT_FALSE(o.oi_flush);
}

TEST(VolatilityProcessor, SecondTradeHasZeroVarianceOnEveryHorizon) {
    VolatilityProcessor v;
    v.on_trade(trade(100.0));
    const auto changes = v.on_trade(trade(101.0));
    const auto& o = v.outputs();
    for (double vol : {o.vol_1m, o.vol_5m, o.vol_15m, o.vol_1h, o.vol_4h}) EXPECT_EQ(vol, 0.0);
    // One sample of 0 in the rank structure: its own bin counts half.
    EXPECT_EQ(o.vol_percentile, 0.5);
    EXPECT_EQ(o.vol_regime, VolRegime::Medium);
    EXPECT_FALSE(changes.regime_changed);
    EXPECT_EQ(v.trade_count(), 2u);
}

// Prices 100, 101, 100: returns a = ln 1.01 and −a. After the second return each horizon's
// variance is (1 − α) × (2a)² × α with α = 2 / (span + 1); the output is scale × √variance.
TEST(VolatilityProcessor, ThirdTradeAnnualisesEachHorizon) {
    VolatilityProcessor v;
    for (double p : {100.0, 101.0, 100.0}) v.on_trade(trade(p));
    const double a = std::log(1.01);
    const double d = std::log(100.0 / 101.0) - a;
    struct Case {
        const char* name;
        double span;
        double scale;
        double actual;
    };
    const auto& o = v.outputs();
    const Case cases[] = {
        {"vol_1m", 30, 725.2309976828072, o.vol_1m},   {"vol_5m", 100, 324.3331620417499, o.vol_5m},
        {"vol_15m", 200, 187.2538384119268, o.vol_15m}, {"vol_1h", 500, 93.6269192059634, o.vol_1h},
        {"vol_4h", 1000, 46.8134596029817, o.vol_4h},
    };
    for (const auto& c : cases) {
        const double alpha = 2.0 / (c.span + 1.0);
        const double var = (1.0 - alpha) * (0.0 + d * alpha * d);
        EXPECT_NEAR(c.actual, c.scale * std::sqrt(var), 1e-12) << c.name;
        EXPECT_GT(c.actual, 0.0) << c.name;
    }
    // Two samples of vol_1h (0 and the new one): the new one is above the other and in its own bin.
    EXPECT_EQ(o.vol_percentile, 0.75);
    EXPECT_EQ(o.vol_regime, VolRegime::Medium);
}

TEST(VolatilityProcessor, RegimeBoundaries) {
    struct Case {
        double percentile;
        VolRegime regime;
    };
    const Case cases[] = {
        {0.0, VolRegime::Low},     {0.2499, VolRegime::Low},  {0.25, VolRegime::Medium}, {0.5, VolRegime::Medium},
        {0.75, VolRegime::Medium}, {0.7501, VolRegime::High}, {1.0, VolRegime::High},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvane::processors::regime_of(c.percentile), c.regime) << c.percentile;
}

// The regime follows the rank of vol_1h: after a long calm tape a burst of large moves ranks the
// newest vol_1h above three quarters of the held values (High); when the tape goes still, vol_1h
// decays and ranks at the bottom (Low). A change is reported exactly when the regime differs from
// the one after the previous trade.
TEST(VolatilityProcessor, RegimeFollowsTheRankOfHourlyVolatility) {
    VolatilityProcessor v;
    double price = 100.0;
    VolRegime previous = v.outputs().vol_regime;
    int reported = 0;
    auto step = [&](double factor) {
        price *= factor;
        const auto c = v.on_trade(trade(price));
        EXPECT_EQ(c.regime_changed, v.outputs().vol_regime != previous);
        reported += c.regime_changed ? 1 : 0;
        previous = v.outputs().vol_regime;
    };
    for (int i = 0; i < 2000; ++i) step(i % 2 == 0 ? 1.0001 : 1.0 / 1.0001);
    for (int i = 0; i < 50; ++i) step(i % 2 == 0 ? 1.01 : 1.0 / 1.01);
    EXPECT_EQ(v.outputs().vol_regime, VolRegime::High);
    EXPECT_GT(v.outputs().vol_percentile, 0.75);
    for (int i = 0; i < 3000; ++i) step(1.0);
    EXPECT_EQ(v.outputs().vol_regime, VolRegime::Low);
    EXPECT_LT(v.outputs().vol_percentile, 0.25);
    EXPECT_GE(reported, 2);
}

TEST(VolatilityProcessor, PressureWeighsLiquidationsDouble) {
    VolatilityProcessor liq;
    liq.on_trade(trade(100.0, Side::A, true));
    EXPECT_EQ(liq.sell_pressure(), 2.0);  // the first value sets the average
    EXPECT_EQ(liq.buy_pressure(), 0.0);

    VolatilityProcessor mixed;
    mixed.on_trade(trade(100.0, Side::B));
    for (int i = 0; i < 5; ++i) mixed.on_trade(trade(100.0, Side::A, true));
    EXPECT_GT(mixed.sell_pressure(), 0.7);
    EXPECT_LT(mixed.buy_pressure(), 0.7);
    for (int i = 0; i < 200; ++i) mixed.on_trade(trade(100.0, Side::A, true));
    EXPECT_NEAR(mixed.sell_pressure(), 2.0, 1e-6);

    VolatilityProcessor alternating;
    for (int i = 0; i < 200; ++i) alternating.on_trade(trade(100.0, i % 2 == 0 ? Side::B : Side::A));
    EXPECT_NEAR(alternating.sell_pressure(), 0.5, 0.06);
    EXPECT_NEAR(alternating.buy_pressure(), 0.5, 0.06);
}

// Open-interest flush: a script of contexts over a processor whose vol_1h and pressures the
// preceding trades set. `sell_liquidations` seller-initiated liquidation trades with growing moves
// come before the context.
TEST(VolatilityProcessor, OpenInterestFlushCheck) {
    VolatilityProcessor v;
    double price = 100.0;
    auto volatile_sells = [&](int n, double step) {
        for (int i = 0; i < n; ++i) {
            price *= (i % 2 == 0) ? 1.0 + step : 1.0 / (1.0 + step);
            v.on_trade(trade(price, Side::A, true));
        }
    };
    struct Step {
        const char* name;
        int trades;         // volatile seller liquidations before the context
        double step;        // size of their moves (rising steps raise vol_1h)
        double open_interest;
        bool flush;
    };
    const Step steps[] = {
        {"first context only sets the threshold (10)", 3, 0.001, 1000.0, false},
        {"drop of 20 with rising vol and sell pressure", 3, 0.002, 980.0, true},
        {"drop of exactly the threshold is not more than it", 3, 0.004, 970.0, false},
        {"drop of 11 again flushes", 3, 0.008, 959.0, true},
        {"open interest rising clears it", 3, 0.016, 1100.0, false},
        {"drop with vol_1h falling (no trades: unchanged) is no flush", 0, 0.0, 1000.0, false},
        {"a context that did not convert (0.0) changes nothing", 0, 0.0, 0.0, false},
        {"a negative open interest changes nothing", 0, 0.0, -5.0, false},
        {"an open interest that is not a number changes nothing", 0, 0.0, std::nan(""), false},
        {"the threshold stays 1 % of the first open interest", 3, 0.03, 988.0, true},
    };
    for (const auto& s : steps) {
        volatile_sells(s.trades, s.step);
        v.check_oi_flush(s.open_interest);
        EXPECT_EQ(v.outputs().oi_flush, s.flush) << s.name;
    }
}

TEST(VolatilityProcessor, FlushNeedsOneSidedPressure) {
    VolatilityProcessor v;
    double price = 100.0;
    v.check_oi_flush(1000.0);
    for (int i = 0; i < 40; ++i) {
        price *= (i % 2 == 0) ? 1.01 : 1.0 / 1.01;
        v.on_trade(trade(price, i % 2 == 0 ? Side::B : Side::A));
    }
    ASSERT_LT(v.sell_pressure(), 0.7);
    ASSERT_LT(v.buy_pressure(), 0.7);
    v.check_oi_flush(900.0);
    EXPECT_FALSE(v.outputs().oi_flush);
}

// Inputs ingestion never delivers: a price that is not a positive number or a size that is negative
// or not a number is left out (no count, no return), so one bad record cannot poison the averages.
// A zero size is a trade like any other.
TEST(VolatilityProcessor, UnusableTradesAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double price;
        double size;
        bool counted;
    };
    const Case cases[] = {
        {"NaN price", nan, 0.1, false},    {"zero price", 0.0, 0.1, false}, {"negative price", -5.0, 0.1, false},
        {"infinite price", inf, 0.1, false}, {"NaN size", 101.0, nan, false}, {"negative size", 101.0, -1.0, false},
        {"zero size", 101.0, 0.0, true},
    };
    for (const auto& c : cases) {
        VolatilityProcessor v;
        v.on_trade(trade(100.0));
        v.on_trade(trade(c.price, Side::B, false, c.size));
        v.on_trade(trade(100.0));
        EXPECT_EQ(v.trade_count(), c.counted ? 3u : 2u) << c.name;
        const auto& o = v.outputs();
        for (double x : {o.vol_1m, o.vol_5m, o.vol_15m, o.vol_1h, o.vol_4h, o.vol_percentile}) {
            EXPECT_TRUE(std::isfinite(x)) << c.name;
        }
        EXPECT_EQ(o.vol_1m > 0.0, c.counted) << c.name;
    }
}

}  // namespace
