/*
 * Checks the two stop calculations against tables of worked prices. compute_stop gives a new
 * position its first stop from the direction, the swept level, the trend and the price.
 * update_stop then takes one trade price at a time and changes the position in place: its best
 * price, its stop and its trailing flags. Because that state carries over from call to call, the
 * steps of a price path depend on their order. Log lines are captured as well, since activation
 * and tightening are reported there.
 */
#include "core/strategy/stops.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kelvane::config::EngineConfig;
using kelvane::delta::Direction;
using kelvane::engine::setups::TrendFilter;
using kelvane::processors::SweepOutputs;
using kelvane::strategy::compute_stop;
using kelvane::strategy::OpenPosition;
using kelvane::strategy::TrailingParams;
using kelvane::strategy::update_stop;

// Both flags default to true, so a case can turn off one at a time and show that either alone is
// enough to ignore the level.
SweepOutputs sweep(double level, bool active = true, bool tradeable = true) {
    SweepOutputs s;
    s.sweep_level = level;
    s.sweep_active = active;
    s.sweep_tradeable = tradeable;
    return s;
}

TEST(ComputeStop, DistanceTrendAndSweep) {
    struct Case {
        const char* name;
        Direction direction;
        TrendFilter trend;
        SweepOutputs sweep;
        double price;
        double stop;
    };
    const EngineConfig config(40.0);  // stop 25 bps, with the trend 55 bps
    // The farthest candidate wins. The plain distance from 100 is 99.75; a level swept at 99.6
    // gets a margin of 0.05 and gives 99.55, which is farther, while 99.9 gives 99.85, which is
    // nearer and loses. With the trend, 55 bps gives 99.45 and beats even the 99.55.
    const Case cases[] = {
        {"long, no sweep", Direction::Long, TrendFilter::Ranging, {}, 100.0, 99.75},
        {"short, no sweep", Direction::Short, TrendFilter::Ranging, {}, 100.0, 100.25},
        {"long beyond a farther swept level", Direction::Long, TrendFilter::Ranging, sweep(99.6), 100.0, 99.55},
        {"short beyond a farther swept level", Direction::Short, TrendFilter::Ranging, sweep(100.4), 100.0, 100.45},
        {"a near swept level keeps the plain distance", Direction::Long, TrendFilter::Ranging, sweep(99.9), 100.0,
         99.75},
        {"an untradeable sweep is ignored", Direction::Long, TrendFilter::Ranging, sweep(99.6, true, false), 100.0,
         99.75},
        {"an inactive sweep is ignored", Direction::Long, TrendFilter::Ranging, sweep(99.6, false, true), 100.0, 99.75},
        {"long with the up trend", Direction::Long, TrendFilter::StructuralUp, {}, 100.0, 99.45},
        {"short with the down trend", Direction::Short, TrendFilter::StructuralDown, {}, 100.0, 100.55},
        {"long against the down trend keeps the plain distance", Direction::Long, TrendFilter::StructuralDown, {},
         100.0, 99.75},
        {"the trend distance beats a nearer sweep", Direction::Long, TrendFilter::StructuralUp, sweep(99.6), 100.0,
         99.45},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(compute_stop(config, c.direction, c.sweep, c.trend, c.price), c.stop, 1e-9) << c.name;
    }
}

// Starts as a fresh position does: the best price equals the entry and both stops are the same.
// The trailing fields keep their defaults.
OpenPosition position(Direction d, double entry, double stop) {
    OpenPosition p;
    p.direction = d;
    p.entry_price = entry;
    p.hwm = entry;
    p.current_stop = stop;
    p.initial_stop = stop;
    p.size_btc = 1.0;
    p.notional = entry;
    return p;
}

// A price path through one position, with the stop and flags after each step.
TEST(UpdateStop, TrailActivatesTightensAndRatchets) {
    struct Step {
        double price;
        // The expected return value. It reports a new best price, not a moved stop: the first long
        // step returns true while the stop stays at 99.75.
        bool moved;
        // The best price so far, which for a short is the lowest.
        double hwm;
        double stop;
        bool active;
        bool tightened;
        double distance;
    };
    struct Case {
        const char* name;
        Direction direction;
        std::vector<Step> steps;
        std::vector<std::string> messages;
    };
    // The stop trails the best price by 10 bps once active and by 5 bps once tightened: 100.20 ×
    // 0.999 = 100.0998, then 100.50 × 0.9995 = 100.44975. A short mirrors this above its low:
    // 99.80 × 1.001 = 99.8998.
    const Case cases[] = {
        {"long",
         Direction::Long,
         {
             // 100.10 gives f = 9.9999999999994 in binary floating point: below the activation.
             {100.10, true, 100.10, 99.75, false, false, 0.0},
             {100.20, true, 100.20, 100.0998, true, false, 10.0},
             {100.15, false, 100.20, 100.0998, true, false, 10.0},  // below the high: the stop stays
             {100.50, true, 100.50, 100.44975, true, true, 5.0},
             {100.60, true, 100.60, 100.5497, true, true, 5.0},
             {100.30, false, 100.60, 100.5497, true, true, 5.0},
         },
         {"trailing stop ACTIVATED", "trailing stop TIGHTENED"}},
        {"short",
         Direction::Short,
         {
             {99.95, true, 99.95, 100.25, false, false, 0.0},
             {99.80, true, 99.80, 99.8998, true, false, 10.0},
             {99.85, false, 99.80, 99.8998, true, false, 10.0},
             {99.40, true, 99.40, 99.4497, true, true, 5.0},
         },
         {"trailing stop ACTIVATED", "trailing stop TIGHTENED"}},
        {"activation and tightening on one jump", Direction::Long, {{100.60, true, 100.60, 100.5497, true, true, 5.0}},
         {"trailing stop ACTIVATED", "trailing stop TIGHTENED"}},
    };
    const TrailingParams params = TrailingParams::from(EngineConfig(40.0));
    for (const auto& c : cases) {
        platform::log::Capture capture;
        OpenPosition p = position(c.direction, 100.0, c.direction == Direction::Long ? 99.75 : 100.25);
        for (const auto& s : c.steps) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << s.price);
            EXPECT_EQ(update_stop(params, p, s.price), s.moved);
            EXPECT_DOUBLE_EQ(p.hwm, s.hwm);
            EXPECT_NEAR(p.current_stop, s.stop, 1e-9);
            EXPECT_EQ(p.trailing_active, s.active);
            EXPECT_EQ(p.tightened, s.tightened);
            EXPECT_EQ(p.trail_distance_bps, s.distance);
        }
        // Both messages appear once per path, although later steps still run with the trail active
        // and tightened.
        EXPECT_EQ(capture.messages(), c.messages) << c.name;
        for (const auto& e : capture.events()) EXPECT_EQ(e.target, "kelvane::strategy::stops") << c.name;
    }
}

// Activation logs even when the trail candidate is worse than the stop already held.
TEST(UpdateStop, NeverMovesAgainstThePosition) {
    const TrailingParams params = TrailingParams::from(EngineConfig(40.0));
    OpenPosition p = position(Direction::Long, 100.0, 100.15);  // a stop already above the trail candidate
    platform::log::Capture capture;
    // The candidate is 100.20 × 0.999 = 100.0998. Taking it would lower a long's stop from 100.15
    // and give back protection already gained, so just the flag changes.
    update_stop(params, p, 100.20);
    EXPECT_TRUE(p.trailing_active);
    EXPECT_DOUBLE_EQ(p.current_stop, 100.15);
    EXPECT_TRUE(capture.contains("trailing stop ACTIVATED", "kelvane::strategy::stops"));
}

}  // namespace
