// The exit checks switched on by the configuration: velocity exits on a weakening signal and the
// exchange-side bracket requests; and the trade path's allocations.
#include "core/strategy/strategy.hpp"

#include "platform/log.hpp"
#include "tests/core/strategy/strategy_harness.hpp"
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kelvane::config::EngineConfig;
using kelvane::delta::Direction;
using kelvane::engine::setups::BookState;
using kelvane::engine::setups::FlowState;
using kelvane::engine::setups::RsiState;
using kelvane::engine::setups::SetupEvaluation;
using kelvane::orders::ExitMethod;
using kelvane::orders::ExitReason;
using kelvane::orders::OrderIntent;
using kelvane::strategy::Cloid;
using namespace kelvane::strategy::testing;

// Log target required together with the message text, so the same words logged elsewhere do not
// satisfy a check.
constexpr std::string_view kTarget = "kelvane::strategy::strategy";

// Heavy selling absorbed by an accumulating book at an extreme oversold RSI: strength 5.5 for a long.
SetupEvaluation strong_long() {
    SetupEvaluation e = evaluation(Direction::Flat);
    e.inputs.flow_state = FlowState::HeavySelling;
    e.inputs.book_state = BookState::Accumulating;
    e.inputs.rsi_state = RsiState::ExtremeOversold;
    return e;
}
// Nothing supports a long: strength 0.
SetupEvaluation neutral() { return evaluation(Direction::Flat); }

EngineConfig velocity_config() {
    EngineConfig c(40.0);
    c.velocity_exits_enabled = true;
    return c;
}

// A long opened at 100 at time 0, traded at one price while the signal strength goes 5.5 → 0
// (at 100 s: too early for an exit, a winner's trail tightens) → 5.5 → 0 (at 181 s: an exit).
TEST(VelocityExits, WeakeningSignal) {
    struct Case {
        const char* name;
        double price;
        bool supported;  // the evaluator holds a long setup at the exit step
        std::vector<std::string> messages;
        double trail_distance;
    };
    const Case cases[] = {
        {"winning position",
         100.2,
         false,
         {"trailing stop ACTIVATED", "trailing stop VELOCITY-TIGHTENED",
          "velocity direct exit (Tier 1: winning position)"},
         8.0},
        {"losing position", 99.9, false, {"velocity losing exit (Tier 2: losing position)"}, 0.0},
        {"a setup with the position holds it", 100.2, true,
         {"trailing stop ACTIVATED", "trailing stop VELOCITY-TIGHTENED"}, 8.0},
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        Harness h(velocity_config());
        h.open(Direction::Long, 100.0, 1.0, at(0));
        // The reading at 98 s keeps the drop at 100 s steep. Velocity is the change of the average
        // per second: with a half-life of 3 s, two seconds take 5.5 to about 3.47, or -1.02 per
        // second. Going straight from 1 s to 100 s would spread the fall over 99 s and give about
        // -0.06, which would fail the -0.5 check below.
        for (double t : {1.0, 98.0}) h.trade(at(t), c.price, strong_long());
        h.trade(at(100), c.price, neutral());
        EXPECT_TRUE(h.take().empty()) << c.name << ": no velocity exit before 180 s";
        EXPECT_LT(h.strategy.strength_velocity(), -0.5) << c.name;
        EXPECT_EQ(h.position().trail_distance_bps, c.trail_distance) << c.name;

        // By 170 s the average has climbed back to practically 5.5. The reading at 179 s again
        // leaves a 2 s gap before the drop; the 11 s from 170 s would give only about -0.46.
        for (double t : {170.0, 179.0}) h.trade(at(t), c.price, strong_long());
        SetupEvaluation weak = neutral();
        // This differs from neutral() by the long setup alone, with the same flow, book and RSI
        // readings, so the setup is what keeps the position open.
        if (c.supported) weak = evaluation(Direction::Long);
        h.trade(at(181), c.price, weak);
        const auto intents = h.take();
        EXPECT_EQ(capture.messages(), c.messages) << c.name;
        if (c.supported) {
            EXPECT_TRUE(intents.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(intents.size(), 1u) << c.name;
        const auto& reason = intents[0].exit()->reason;
        ASSERT_TRUE(reason.is<ExitReason::SignalDeterioration>()) << c.name;
        const auto& d = std::get<ExitReason::SignalDeterioration>(reason.kind);
        EXPECT_NEAR(d.favorable_bps, (c.price - 100.0) * 100.0, 1e-9) << c.name;
        EXPECT_EQ(d.velocity, h.strategy.strength_velocity()) << c.name;
        EXPECT_EQ(intents[0].exit()->method, ExitMethod::aggressive()) << c.name;
        EXPECT_EQ(h.state(), "exiting") << c.name;
    }
}

TEST(VelocityExits, StrengthTrackingStartsAndResets) {
    Harness h(velocity_config());
    h.open(Direction::Long, 100.0, 1.0, at(0));
    h.trade(at(1), 100.0, strong_long());
    // The first reading seeds the average at its full value instead of blending it with the
    // initial 0.
    EXPECT_EQ(h.strategy.strength_ema(), 5.5);
    EXPECT_EQ(h.strategy.strength_updated_at(), at(1));
    // A second reading at the same time has an elapsed time of 0, so it carries no weight and
    // leaves no interval to divide a velocity by.
    h.trade(at(1), 100.0, neutral());
    EXPECT_EQ(h.strategy.strength_ema(), 5.5) << "no time has passed";
    h.trade(at(4), 100.0, neutral());  // one half-life: the EMA halves
    // The decay uses 0.693, not the exact ln 2, so the factor is about 0.500074; comparing with a
    // plain half would fail at this tolerance.
    EXPECT_NEAR(h.strategy.strength_ema(), 5.5 * std::exp(-0.693), 1e-12);
    EXPECT_NEAR(h.strategy.strength_velocity(), (5.5 * std::exp(-0.693) - 5.5) / 3.0, 1e-12);

    h.strategy.emit_exit(ExitReason::stop_loss(), at(5));
    // A fill for the whole size closes the position and clears the tracking, so the next
    // position's first reading seeds the average afresh.
    h.exit_fill(1.0, 100.0, at(6));
    EXPECT_EQ(h.strategy.strength_ema(), 0.0);
    EXPECT_EQ(h.strategy.strength_velocity(), 0.0);
    EXPECT_EQ(h.strategy.strength_updated_at(), 0u);
}

TEST(VelocityExits, SwitchedOffByDefault) {
    Harness h;
    h.open(Direction::Long, 100.0, 1.0, at(0));
    // 99.9 stays above the 25 bps stop at 99.75, so no price-based exit can be mistaken for a
    // velocity exit here.
    for (double t : {1.0, 179.0}) h.trade(at(t), 99.9, strong_long());
    h.trade(at(181), 99.9, neutral());
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.strategy.strength_updated_at(), 0u);
}

// The submission records what it placed as the order submission would.
void record_trigger(Harness& h, Cloid id, std::uint64_t now) {
    auto* p = h.strategy.state().open();
    p->resting_exit_id = id;
    // The stop as it stands at this call becomes the resting price that later reprices are
    // measured from, so call this after the trade that moved the stop.
    p->resting_exit_price = p->current_stop;
    p->resting_exit_updated_at = now;
}
void record_take_profit(Harness& h, Cloid id, double price, std::uint64_t now) {
    auto* p = h.strategy.state().open();
    p->tp_id = id;
    p->tp_price = price;
    p->tp_updated_at = now;
}

TEST(Brackets, PlacedRepricedAndFilled) {
    platform::log::Capture capture;
    EngineConfig config(40.0);
    config.exchange_brackets_enabled = true;
    Harness h(config);
    h.open(Direction::Long, 100.0, 0.5, at(0));
    const Cloid trigger = Cloid::from_order_number(5);
    const Cloid take_profit = Cloid::from_order_number(6);

    h.trade(at(0.5), 100.05);
    EXPECT_TRUE(h.take().empty()) << "no brackets before the trail is active";

    // 20 bps in favour activates the trail 10 bps below the high: 100.2 × 0.999 = 100.0998, which
    // becomes the trigger price. The take-profit is requested at the high itself.
    h.trade(at(1), 100.2);
    auto intents = h.take();
    ASSERT_EQ(intents.size(), 2u);
    ASSERT_NE(intents[0].exit(), nullptr);
    EXPECT_TRUE(intents[0].exit()->reason.is<ExitReason::TrailingStopHit>());
    ASSERT_TRUE(intents[0].exit()->method.is<ExitMethod::StopMarket>());
    EXPECT_NEAR(std::get<ExitMethod::StopMarket>(intents[0].exit()->method.kind).trigger_price, 100.0998, 1e-9);
    EXPECT_EQ(intents[0].exit()->size_btc, 0.5);
    EXPECT_EQ(intents[1], (OrderIntent{OrderIntent::PlaceTakeProfit{100.2, 0.5}}));
    EXPECT_EQ(h.state(), "open") << "a trigger exit leaves the position open";

    // Nothing here submits orders, so the test has to record the brackets; while the ids are
    // missing, the strategy asks for new placements instead of reprices.
    record_trigger(h, trigger, at(1));
    record_take_profit(h, take_profit, 100.2, at(1));
    // This trade already moves the stop to 100.2996 inside the strategy; the wait holds back the
    // requests alone. The same price at 1.5 s, exactly 500 ms after the recorded time, then sends
    // both reprices.
    h.trade(at(1.2), 100.4);
    EXPECT_TRUE(h.take().empty()) << "reprices wait 500 ms";
    h.trade(at(1.5), 100.4);
    intents = h.take();
    ASSERT_EQ(intents.size(), 2u);
    ASSERT_NE(intents[0].update_resting_exit(), nullptr);
    EXPECT_NEAR(intents[0].update_resting_exit()->new_price, 100.4 * 0.999, 1e-9);
    EXPECT_EQ(intents[1], (OrderIntent{OrderIntent::UpdateTakeProfit{100.4}}));

    record_trigger(h, trigger, at(1.5));
    record_take_profit(h, take_profit, 100.4, at(1.5));
    // The target would move by 0.005 and the trigger by 0.004995 (100.405 × 0.999 = 100.304595
    // against 100.2996). Time is not the limit here, as 1.5 s have passed.
    h.trade(at(3), 100.405);
    EXPECT_TRUE(h.take().empty()) << "moves of 0.01 or less are not repriced";

    // 100.2 is under the stop of about 100.3046. Sending an aggressive exit as well would try to
    // close the same size twice.
    h.trade(at(4), 100.2);
    EXPECT_TRUE(h.take().empty()) << "the resting trigger closes a crossed stop";
    EXPECT_EQ(h.state(), "open");

    // An exit fill that arrives in the open state is taken as a bracket's. The remainder no longer
    // matches the size the brackets were placed for, so both ids and prices are forgotten. 0.5,
    // 0.125 and 0.375 are exact in binary, which allows exact comparison.
    h.exit_fill(0.125, 100.3, at(5));
    ASSERT_EQ(h.state(), "open");
    EXPECT_EQ(h.position().size_btc, 0.375);
    EXPECT_FALSE(h.position().resting_exit_id);
    EXPECT_FALSE(h.position().tp_id);
    EXPECT_EQ(h.position().resting_exit_price, 0.0);
    EXPECT_EQ(h.position().tp_price, 0.0);
    EXPECT_EQ(h.position().tp_updated_at, at(1.5)) << "the times are kept";
    EXPECT_TRUE(capture.contains("partial resting exit fill — 0.375 remaining, staying Open", kTarget));
    // The price is above the stop again before the brackets return: with the trigger forgotten, a
    // crossed stop would be closed aggressively.
    h.trade(at(6), 100.41);
    intents = h.take();
    ASSERT_EQ(intents.size(), 2u) << "both brackets are placed again for the new size";
    EXPECT_EQ(intents[0].exit()->size_btc, 0.375);
    EXPECT_EQ(intents[1], (OrderIntent{OrderIntent::PlaceTakeProfit{100.41, 0.375}}));

    record_trigger(h, trigger, at(6));
    record_take_profit(h, take_profit, 100.41, at(6));
    h.exit_fill(0.375, 100.3, at(7));
    EXPECT_EQ(h.state(), "no_position");
    EXPECT_EQ(h.strategy.bracket_cancels(), (std::vector<Cloid>{trigger, take_profit}));
    // No tick time was set in this test, so the fill's time is recorded; a tick time takes
    // precedence once there is one.
    EXPECT_EQ(h.strategy.last_exit_at(), at(7));
    EXPECT_TRUE(capture.contains("bracket exit filled — position closed", kTarget));
}

// Brackets left resting by a position closed some other way would act on the next position: they
// are listed for cancelling too.
TEST(Brackets, CancelledWhenThePositionClosesOtherwise) {
    struct Case {
        const char* name;
        void (*close)(Harness&);
        bool trigger_resting;
    };
    const Case cases[] = {
        {"take-profit exit filled",
         [](Harness& h) {
             h.trade(at(2), 100.9);  // f = 90
             ASSERT_EQ(h.state(), "exiting");
             h.exit_fill(0.5, 100.9, at(3));
         },
         true},
        {"trail crossed after a failed trigger reprice forgot the trigger",
         [](Harness& h) {
             // With the id kept, the fall to 100.0 would be left to the trigger and the position
             // would stay open; without it, the crossed stop at 100.0998 sends an exit.
             h.strategy.state().open()->resting_exit_id.reset();
             h.trade(at(2), 100.0);
             ASSERT_EQ(h.state(), "exiting");
             h.exit_fill(0.5, 100.0, at(3));
         },
         false},
        {"the account shows no position",
         [](Harness& h) { h.strategy.reconcile_position(0.0, 0.0, 25.0, 100.0, at(3)); }, true},
    };
    const Cloid trigger = Cloid::from_order_number(5);
    const Cloid take_profit = Cloid::from_order_number(6);
    for (const auto& c : cases) {
        EngineConfig config(40.0);
        config.exchange_brackets_enabled = true;
        Harness h(config);
        h.open(Direction::Long, 100.0, 0.5, at(0));
        h.trade(at(1), 100.2);
        h.take();
        record_trigger(h, trigger, at(1));
        record_take_profit(h, take_profit, 100.2, at(1));
        c.close(h);
        EXPECT_EQ(h.state(), "no_position") << c.name;
        const std::vector<Cloid> expected =
            c.trigger_resting ? std::vector<Cloid>{trigger, take_profit} : std::vector<Cloid>{take_profit};
        EXPECT_EQ(h.strategy.bracket_cancels(), expected) << c.name;
    }
}

TEST(Brackets, DisabledBracketsAreNotRequested) {
    EngineConfig config(40.0);
    config.exchange_brackets_enabled = true;
    Harness h(config);
    h.open(Direction::Short, 100.0, 0.5, at(0));
    h.strategy.state().open()->resting_exit_disabled = true;
    h.strategy.state().open()->tp_disabled = true;
    h.trade(at(1), 99.8);
    EXPECT_TRUE(h.take().empty());
    // The trail did activate, at 20 bps in favour, so the empty queue comes from the disabled
    // flags and not from an inactive trail.
    EXPECT_TRUE(h.position().trailing_active);
}

// Without the trigger on the exchange a crossed trail is closed at once.
TEST(Brackets, CrossedTrailWithoutTriggerExitsAggressively) {
    EngineConfig config(40.0);
    config.exchange_brackets_enabled = true;
    Harness h(config);
    h.open(Direction::Long, 100.0, 0.5, at(0));
    h.strategy.state().open()->resting_exit_disabled = true;
    h.trade(at(1), 100.2);
    h.take();
    h.trade(at(2), 100.0);
    const auto intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].exit()->method, ExitMethod::aggressive());
    EXPECT_EQ(h.state(), "exiting");
}

// Once trailing, a trade that neither crosses the stop nor reaches the target allocates nothing.
TEST(ExitChecks, TradePathDoesNotAllocate) {
    Harness h(velocity_config());
    h.open(Direction::Long, 100.0, 1.0, at(0));
    h.trade(at(1), 100.6, strong_long());  // activation and tightening log (and allocate) here
    const SetupEvaluation e = strong_long();
    const auto before = kelvane::testing::allocation_count();
    for (int i = 0; i < 1000; ++i) {
        // Prices climb from 100.6 to just under 100.7: above the 5 bps trail and, at 70 bps, below
        // the 80 bps target. Times advance 1 ms per trade and end near 3 s, long before a velocity
        // exit is possible.
        const double price = 100.6 + 0.0001 * i - 0.00005 * (i % 2);  // new highs and trades below them
        h.strategy.check_exits(at(2) + static_cast<std::uint64_t>(i) * 1000, e, price);
    }
    EXPECT_EQ(kelvane::testing::allocation_count() - before, 0u);
    // An exit early in the run would make the remaining calls skip the checks, so a count of zero
    // means something only while the position is open.
    EXPECT_EQ(h.state(), "open");
}

}  // namespace
