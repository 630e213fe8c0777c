#include "core/processors/vwap.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvane::events::ExternalEvent;
using kelvane::processors::VwapChanges;
using kelvane::processors::VwapProcessor;
using kelvane::processors::VwapZone;

constexpr std::uint64_t kDay = 1'797'465'600'000'000;  // 2026-12-17 00:00:00 UTC
constexpr std::uint64_t kHour = 3'600'000'000;

ExternalEvent::Trade trade(double price, double size, bool liquidation = false) {
    ExternalEvent::Trade t;
    t.timestamp = kDay;
    t.price = price;
    t.size = size;
    t.is_liquidation = liquidation;
    return t;
}

TEST(VwapProcessor, FirstTradeSetsEveryVwapAndCollapsesTheBands) {
    VwapProcessor v;
    const auto c = v.on_trade(trade(100.0, 1.0));
    const auto& o = v.outputs();
    EXPECT_EQ(o.vwap_session, 100.0);
    EXPECT_EQ(o.vwap_daily, 100.0);
    EXPECT_EQ(o.vwap_anchored, 100.0);
    for (double band : {o.vwap_upper_1, o.vwap_lower_1, o.vwap_upper_2, o.vwap_lower_2}) EXPECT_EQ(band, 100.0);
    EXPECT_TRUE(o.vwap_near);
    EXPECT_TRUE(o.vwap_converged);
    // With σ = 0 a price at the VWAP is on the lower 2σ band.
    EXPECT_EQ(v.zone(), VwapZone::Below2Sigma);
    EXPECT_TRUE(c.near_changed);
    EXPECT_TRUE(c.converged_changed);
    EXPECT_TRUE(c.zone_changed);
    EXPECT_FALSE(c.anchor_reset);
}

// Trades (price, size) (100, 1), (102, 1), (101, 2) worked by hand. Daily VWAP 100, 101, 101;
// deviations from the new VWAP 0, 1, 0; Welford mean 0, 0.5, 1/3 and squared sum 0, 0.5, 2/3;
// σ = √(0.5 / 1) after the second trade and √((2/3) / 2) after the third.
TEST(VwapProcessor, HandComputedSequence) {
    struct Step {
        double price, size;
        double vwap;
        double sigma;
        VwapZone zone;
        bool near;
        VwapChanges changes;
    };
    const Step steps[] = {
        {100.0, 1.0, 100.0, 0.0, VwapZone::Below2Sigma, true, {true, true, true, false}},
        {102.0, 1.0, 101.0, std::sqrt(0.5), VwapZone::Above1Sigma, false, {true, false, true, false}},
        {101.0, 2.0, 101.0, std::sqrt(1.0 / 3.0), VwapZone::Within, true, {true, false, true, false}},
    };
    VwapProcessor v;
    int i = 0;
    for (const auto& s : steps) {
        const auto c = v.on_trade(trade(s.price, s.size));
        const auto& o = v.outputs();
        EXPECT_DOUBLE_EQ(o.vwap_session, s.vwap) << i;
        EXPECT_DOUBLE_EQ(o.vwap_daily, s.vwap) << i;
        EXPECT_DOUBLE_EQ(o.vwap_anchored, s.vwap) << i;
        EXPECT_NEAR(o.vwap_upper_1, s.vwap + s.sigma, 1e-12) << i;
        EXPECT_NEAR(o.vwap_lower_1, s.vwap - s.sigma, 1e-12) << i;
        EXPECT_NEAR(o.vwap_upper_2, s.vwap + 2 * s.sigma, 1e-12) << i;
        EXPECT_NEAR(o.vwap_lower_2, s.vwap - 2 * s.sigma, 1e-12) << i;
        EXPECT_EQ(v.zone(), s.zone) << i;
        EXPECT_EQ(o.vwap_near, s.near) << i;
        EXPECT_TRUE(o.vwap_converged) << i;
        EXPECT_EQ(c.near_changed, s.changes.near_changed) << i;
        EXPECT_EQ(c.converged_changed, s.changes.converged_changed) << i;
        EXPECT_EQ(c.zone_changed, s.changes.zone_changed) << i;
        EXPECT_EQ(c.anchor_reset, s.changes.anchor_reset) << i;
        ++i;
    }
    EXPECT_EQ(v.daily().count, 3u);
    EXPECT_NEAR(v.daily().dev_mean, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(v.daily().dev_m2, 2.0 / 3.0, 1e-15);
}

// Zones of one probe trade of negligible size against a day of twenty trades alternating between 100
// and 102 (daily VWAP 101, σ ≈ 0.94). The probe enters the spread itself, so each case's bands are
// those after it (σ between 0.91 and 1.08); the cases lie clearly inside their zones.
TEST(VwapProcessor, ZoneBoundaries) {
    VwapProcessor base;
    for (int i = 0; i < 20; ++i) base.on_trade(trade(i % 2 == 0 ? 100.0 : 102.0, 1.0));
    struct Case {
        double price;
        VwapZone zone;
    };
    const Case cases[] = {
        {98.5, VwapZone::Below2Sigma},  {99.5, VwapZone::Below1Sigma}, {100.0, VwapZone::Below1Sigma},
        {100.5, VwapZone::Within},      {101.0, VwapZone::Within},     {101.5, VwapZone::Within},
        {102.0, VwapZone::Above1Sigma}, {102.5, VwapZone::Above1Sigma}, {103.5, VwapZone::Above2Sigma},
    };
    for (const auto& c : cases) {
        VwapProcessor v = base;
        const auto changes = v.on_trade(trade(c.price, 1e-9));
        EXPECT_EQ(v.zone(), c.zone) << c.price;
        EXPECT_EQ(changes.zone_changed, c.zone != base.zone()) << c.price;
        const auto& o = v.outputs();
        // The classification agrees with the published bands.
        EXPECT_EQ(c.price <= o.vwap_lower_2, c.zone == VwapZone::Below2Sigma) << c.price;
        EXPECT_EQ(c.price >= o.vwap_upper_2, c.zone == VwapZone::Above2Sigma) << c.price;
    }
}

TEST(VwapProcessor, NearAndConverged) {
    VwapProcessor v;
    v.on_trade(trade(100.0, 1.0));
    // 0.09 % away from both VWAPs: near.
    v.on_trade(trade(100.09 * 1.0, 1e-9));
    EXPECT_TRUE(v.outputs().vwap_near);
    // 0.11 % away: not near.
    auto c = v.on_trade(trade(100.11, 1e-9));
    EXPECT_FALSE(v.outputs().vwap_near);
    EXPECT_TRUE(c.near_changed);
    EXPECT_TRUE(v.outputs().vwap_converged);
}

struct Clock {
    VwapProcessor& v;
    VwapChanges at(std::uint64_t t) { return v.on_tick(t); }
};

// Sessions start at 00:00, 08:00 and 16:00 UTC. The first tick starts the session and the day
// without a reset; a tick exactly on 08:00:00 is the new session and empties the session
// accumulator (logged); one microsecond earlier is still the old one. Crossing midnight logs the
// session change 2 → 0 and also empties the daily accumulator, without a line of its own.
TEST(VwapProcessor, SessionAndDayResets) {
    platform::log::Capture capture;
    VwapProcessor v;
    v.on_trade(trade(100.0, 1.0));  // before the first tick
    EXPECT_FALSE(v.on_tick(kDay + 7 * kHour).anchor_reset);
    EXPECT_EQ(v.current_session(), 0);
    EXPECT_EQ(v.current_day(), kDay / 86'400'000'000);
    EXPECT_EQ(v.session().count, 1u);

    v.on_trade(trade(102.0, 1.0));
    EXPECT_FALSE(v.on_tick(kDay + 8 * kHour - 1).anchor_reset);
    EXPECT_TRUE(capture.events().empty());

    auto c = v.on_tick(kDay + 8 * kHour);
    EXPECT_TRUE(c.anchor_reset);
    EXPECT_FALSE(c.near_changed || c.converged_changed || c.zone_changed);
    EXPECT_EQ(v.current_session(), 1);
    EXPECT_EQ(v.session().count, 0u);
    EXPECT_EQ(v.session().volume, 0.0);
    EXPECT_EQ(v.daily().count, 2u);
    ASSERT_EQ(capture.events().size(), 1u);
    const auto e = capture.events()[0];
    EXPECT_EQ(e.level, platform::log::Level::Info);
    EXPECT_EQ(e.target, "kelvane::processors::vwap");
    EXPECT_EQ(e.message, "VWAP session anchor reset");
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].name, "prev_session");
    EXPECT_EQ(e.fields[0].value, "0");
    EXPECT_EQ(e.fields[1].name, "new_session");
    EXPECT_EQ(e.fields[1].value, "1");

    // The published VWAPs keep their values until the next trade, which restarts the session.
    EXPECT_DOUBLE_EQ(v.outputs().vwap_session, 101.0);
    EXPECT_FALSE(v.on_tick(kDay + 9 * kHour).anchor_reset);
    v.on_trade(trade(104.0, 1.0));
    EXPECT_EQ(v.outputs().vwap_session, 104.0);
    EXPECT_NEAR(v.outputs().vwap_daily, (100.0 + 102.0 + 104.0) / 3.0, 1e-12);

    EXPECT_TRUE(v.on_tick(kDay + 16 * kHour).anchor_reset);
    EXPECT_EQ(v.current_session(), 2);
    v.on_trade(trade(106.0, 1.0));
    capture.clear();

    c = v.on_tick(kDay + 24 * kHour);
    EXPECT_TRUE(c.anchor_reset);
    EXPECT_EQ(v.current_session(), 0);
    EXPECT_EQ(v.current_day(), kDay / 86'400'000'000 + 1);
    EXPECT_EQ(v.session().count, 0u);
    EXPECT_EQ(v.daily().count, 0u);
    EXPECT_EQ(v.anchored().count, 4u);  // only the anchor decides about the anchored VWAP
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].fields[0].value, "2");
    EXPECT_EQ(capture.events()[0].fields[1].value, "0");

    v.on_trade(trade(90.0, 1.0));
    EXPECT_EQ(v.outputs().vwap_daily, 90.0);
    EXPECT_EQ(v.outputs().vwap_session, 90.0);
}

// Trades before the first tick count in session 0. A first tick in session 1 or 2 is a session
// change like any other: logged, the session accumulator emptied (the daily one keeps them), so the
// next trade alone makes the session VWAP; in session 0 nothing is reset.
TEST(VwapProcessor, AFirstTickInALaterSessionResetsTheTradesBeforeIt) {
    struct Case {
        const char* name;
        std::uint64_t first_tick;
        bool reset;
        double session_vwap;  // after a trade at 110 following the trade at 100
    };
    const Case cases[] = {
        {"session 0", kDay + 7 * kHour, false, 105.0},
        {"session 1", kDay + 8 * kHour, true, 110.0},
        {"session 2", kDay + 23 * kHour, true, 110.0},
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        VwapProcessor v;
        v.on_trade(trade(100.0, 1.0));
        EXPECT_EQ(v.on_tick(c.first_tick).anchor_reset, c.reset) << c.name;
        EXPECT_EQ(v.current_day(), kDay / 86'400'000'000) << c.name;
        EXPECT_EQ(v.session().count, c.reset ? 0u : 1u) << c.name;
        EXPECT_EQ(v.daily().count, 1u) << c.name;
        EXPECT_EQ(capture.contains("VWAP session anchor reset", "kelvane::processors::vwap"), c.reset) << c.name;
        v.on_trade(trade(110.0, 1.0));
        EXPECT_DOUBLE_EQ(v.outputs().vwap_session, c.session_vwap) << c.name;
        EXPECT_DOUBLE_EQ(v.outputs().vwap_daily, 105.0) << c.name;
        // The second tick of the same session resets nothing.
        EXPECT_FALSE(v.on_tick(c.first_tick + 1).anchor_reset) << c.name;
    }
}

// Before any trade there is nothing to empty: a session change passes silently, and the first
// trades after it are not thrown away at the next tick.
TEST(VwapProcessor, SessionChangeBeforeAnyTrade) {
    platform::log::Capture capture;
    VwapProcessor v;
    v.on_tick(kDay + 7 * kHour);
    EXPECT_FALSE(v.on_tick(kDay + 8 * kHour + 1).anchor_reset);
    EXPECT_EQ(v.current_session(), 1);
    v.on_trade(trade(100.0, 1.0));
    EXPECT_FALSE(v.on_tick(kDay + 8 * kHour + 2).anchor_reset);
    EXPECT_EQ(v.session().count, 1u);
    EXPECT_TRUE(capture.events().empty());
}

// Trades of exactly 5.0 close one anchor window each. Falling prices make no new swing high, so
// the fifth close resets the anchor to that trade alone; rising prices make no new swing low, so
// the fifth close resets it through the low. Two trades of 2.5 reach the threshold exactly.
TEST(VwapProcessor, AnchorResetsAfterFiveWindowsWithoutANewSwing) {
    struct Case {
        const char* name;
        double step;
    };
    for (const Case c : {Case{"falling", -1.0}, Case{"rising", 1.0}}) {
        VwapProcessor v;
        double price = 100.0;
        double sum = 0.0;
        for (int i = 1; i <= 5; ++i) {
            sum += price;
            const auto changes = v.on_trade(trade(price, 5.0));
            EXPECT_EQ(changes.anchor_reset, i == 5) << c.name << " " << i;
            if (i < 5) price += c.step;
        }
        EXPECT_EQ(v.outputs().vwap_anchored, price) << c.name;
        EXPECT_EQ(v.anchored().count, 1u) << c.name;
        EXPECT_EQ(v.anchored().volume, 5.0) << c.name;
        EXPECT_DOUBLE_EQ(v.outputs().vwap_daily, sum / 5.0) << c.name;
    }

    VwapProcessor halves;
    int resets = 0;
    for (int i = 0; i < 10; ++i) resets += halves.on_trade(trade(100.0 - i, 2.5)).anchor_reset ? 1 : 0;
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(halves.outputs().vwap_anchored, 91.0);

    VwapProcessor short_of_it;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(short_of_it.on_trade(trade(100.0 - i, 4.999)).anchor_reset) << i;
}

// A trade of no size has no weight: it moves no VWAP. On an accumulator without volume it must not
// enter the deviation statistics either (its deviation from a VWAP of 0 is the whole price and would
// blow the day's bands wide open).
TEST(VwapProcessor, ZeroSizeTradesCarryNoWeight) {
    VwapProcessor v;
    v.on_trade(trade(100.0, 0.0));
    EXPECT_EQ(v.outputs().vwap_daily, 0.0);
    EXPECT_EQ(v.zone(), VwapZone::Within);
    EXPECT_FALSE(v.outputs().vwap_near);
    EXPECT_FALSE(v.outputs().vwap_converged);
    for (auto [p, s] : {std::pair{100.0, 1.0}, {102.0, 1.0}, {101.0, 2.0}}) v.on_trade(trade(p, s));
    EXPECT_DOUBLE_EQ(v.outputs().vwap_daily, 101.0);
    EXPECT_NEAR(v.outputs().vwap_upper_1 - v.outputs().vwap_daily, std::sqrt(1.0 / 3.0), 1e-12);

    v.on_trade(trade(150.0, 0.0));  // with volume present it is a price observation like any other
    EXPECT_DOUBLE_EQ(v.outputs().vwap_daily, 101.0);
    EXPECT_EQ(v.daily().count, 4u);
}

TEST(VwapProcessor, UnusableTradesAndLiquidations) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double price, size;
    };
    const Case cases[] = {
        {"NaN price", nan, 1.0}, {"zero price", 0.0, 1.0}, {"NaN size", 100.0, nan}, {"negative size", 100.0, -2.0},
        {"infinite size", 100.0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        VwapProcessor v;
        v.on_trade(trade(100.0, 1.0));
        const auto changes = v.on_trade(trade(c.price, c.size));
        EXPECT_FALSE(changes.near_changed || changes.converged_changed || changes.zone_changed || changes.anchor_reset)
            << c.name;
        EXPECT_EQ(v.outputs().vwap_daily, 100.0) << c.name;
        EXPECT_EQ(v.daily().count, 1u) << c.name;
    }

    VwapProcessor plain, liq;
    for (int i = 0; i < 20; ++i) {
        plain.on_trade(trade(100.0 + i % 3, 0.7));
        liq.on_trade(trade(100.0 + i % 3, 0.7, true));
    }
    EXPECT_EQ(plain.outputs().vwap_daily, liq.outputs().vwap_daily);
    EXPECT_EQ(plain.outputs().vwap_anchored, liq.outputs().vwap_anchored);
}

}  // namespace
