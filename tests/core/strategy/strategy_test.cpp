// The strategy driven through sequences of evaluations, trades, fills, cancels and account
// updates: state, queued intents and log lines after each step.
#include "core/strategy/strategy.hpp"

#include "platform/log.hpp"
#include "tests/core/strategy/strategy_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelvane::config::EngineConfig;
using kelvane::delta::Direction;
using kelvane::engine::setups::Confidence;
using kelvane::engine::setups::SetupPattern;
using kelvane::engine::setups::TrendFilter;
using kelvane::orders::CancelReason;
using kelvane::orders::ExitMethod;
using kelvane::orders::ExitReason;
using kelvane::orders::OrderIntent;
using kelvane::strategy::ReconcileOutcome;
using kelvane::strategy::SignalSnapshot;
using namespace kelvane::strategy::testing;

// Log target expected with the messages, so a line from another module cannot satisfy a check.
constexpr std::string_view kTarget = "kelvane::strategy::strategy";

// N = usable / (1 / L + taker fee), usable = equity × 0.98 − 0.5.
double notional_for(double equity, double leverage = 40.0) {
    // Solves N / L + N × fee = usable, so that the margin and one taker fee together use up
    // exactly what is usable. For equity 100 at 40x: 97.5 / 0.025432 = 3833.75, of which 95.84 is
    // margin and 1.66 the fee.
    return (equity * 0.98 - 0.5) / (1.0 / leverage + 0.000432);
}

// Entry → a fill and a late fill → trailing activation → ratchets → stop hit, closed in two fills.
TEST(StrategyScenario, LongEntryTrailsAndStopsOut) {
    platform::log::Capture capture;
    Harness h;

    // The first long evaluation starts the hold time. The evaluation at 4.9 s is refused without
    // restarting it, which is why the one at 5 s is admitted.
    h.signal(at(0), evaluation(Direction::Long));
    h.signal(at(4.9), evaluation(Direction::Long));
    EXPECT_TRUE(h.take().empty()) << "a setup held 4.9 s is refused";
    EXPECT_EQ(h.state(), "no_position");

    h.signal(at(5), evaluation(Direction::Long));
    auto intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    const auto* enter = intents[0].enter();
    ASSERT_NE(enter, nullptr);
    const double n = notional_for(100.0);
    EXPECT_EQ(enter->direction, Direction::Long);
    EXPECT_EQ(enter->price, 100.1) << "a long is priced at the best ask";
    // The size is the notional divided by the last trade price of 100, not by the ask of 100.1 at
    // which the order is priced. The stop below is measured from the trade price too.
    EXPECT_DOUBLE_EQ(enter->size, n / 100.0);
    EXPECT_NEAR(enter->stop_price, 99.75, 1e-9);
    // A literal next to the helper's result, so that a mistake shared by the helper and the
    // strategy would still show.
    EXPECT_NEAR(enter->params.notional, 3833.7527524, 1e-6);
    // Notional over equity: 38.34, a little under the configured 40 because of the reserve and the
    // fee. It matches the size here because price and equity are both 100.
    EXPECT_DOUBLE_EQ(enter->params.leverage_used, n / 100.0);
    EXPECT_NEAR(enter->params.stop_distance_bps, 25.0, 1e-9);
    // The taker fee is paid on entry and on exit: 2 × 4.32 bps.
    EXPECT_NEAR(enter->params.breakeven_bps, 8.64, 1e-9);
    // Two fees plus the 25 bps stop distance come to 33.64 bps of the notional, about 12.90.
    EXPECT_NEAR(enter->params.total_loss_on_stop, n * (0.000432 * 2 + 0.0025), 1e-9);
    EXPECT_EQ(enter->signal_snapshot, (SignalSnapshot{Direction::Long, SetupPattern::SweepReversal, Confidence::High}));
    EXPECT_EQ(h.state(), "entering");
    ASSERT_NE(h.strategy.state().entering(), nullptr);
    EXPECT_EQ(h.strategy.state().entering()->submitted_at, at(5));

    // A fill for part of the requested size already opens the position. The entry price is the
    // fill's, but the stop remains the 99.75 fixed at submission; 25 bps from 99.9 would be about
    // 99.65.
    h.entry_fill(20.0, 99.9, at(6));
    ASSERT_EQ(h.state(), "open");
    EXPECT_EQ(h.position().entry_price, 99.9);
    EXPECT_EQ(h.position().opened_at, at(6));
    EXPECT_NEAR(h.position().current_stop, 99.75, 1e-9);

    h.entry_fill(20.0, 100.1, at(6.5));
    EXPECT_NEAR(h.position().entry_price, 100.0, 1e-12) << "size-weighted over both fills";
    EXPECT_EQ(h.position().size_btc, 40.0);
    EXPECT_NEAR(h.position().notional, h.position().entry_price * 40.0, 1e-9);
    EXPECT_NEAR(h.position().current_stop, 99.75, 1e-9) << "a late fill does not move the stop";
    EXPECT_TRUE(capture.contains("late entry fill accumulated into open position (VWAP entry recalculated)", kTarget));

    // 5 bps in favour is below the 10 bps that activate the trail. The next three trades make new
    // highs at 20, 50 and 60 bps, which first trail by 10 bps and then by 5.
    h.trade(at(7), 100.05);
    EXPECT_FALSE(h.position().trailing_active);
    h.trade(at(8), 100.20);
    EXPECT_TRUE(h.position().trailing_active);
    EXPECT_NEAR(h.position().current_stop, 100.0998, 1e-9);
    h.trade(at(9), 100.50);
    EXPECT_NEAR(h.position().current_stop, 100.44975, 1e-9);
    h.trade(at(10), 100.60);
    EXPECT_NEAR(h.position().current_stop, 100.5497, 1e-9);
    // Below the high of 100.60 but still 0.0003 above the stop of 100.5497, so nothing is sent and
    // the stop does not follow the price down.
    h.trade(at(11), 100.55);
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.state(), "open");

    const double stop = h.position().current_stop;
    // The latest timer tick: the strategy's timers (the exit's watchdog, the cooldown) are stamped
    // on its clock, never with a trade's or a fill's exchange time.
    h.strategy.set_tick_time(at(11.9));
    h.trade(at(12), stop);  // a price equal to the stop counts as crossed
    intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    ASSERT_NE(intents[0].exit(), nullptr);
    EXPECT_TRUE(intents[0].exit()->reason.is<ExitReason::TrailingStopHit>());
    // Measured at the trade price against the averaged entry: (100.5497 - 100) / 100 is 54.97 bps.
    EXPECT_NEAR(std::get<ExitReason::TrailingStopHit>(intents[0].exit()->reason.kind).favorable_bps, 54.97, 1e-6);
    EXPECT_EQ(intents[0].exit()->method, ExitMethod::aggressive());
    EXPECT_EQ(intents[0].exit()->size_btc, 40.0);
    ASSERT_EQ(h.state(), "exiting");
    EXPECT_EQ(h.strategy.state().exiting()->pending.started_at, at(11.9));

    // 15 of 40 leaves 25. A stop exit must not wait for another crossing, because the price may
    // come back while the rest is still held.
    h.exit_fill(15.0, stop, at(12.2));
    intents = h.take();
    ASSERT_EQ(intents.size(), 1u) << "a stop exit is sent again at once for the rest";
    EXPECT_EQ(intents[0].exit()->size_btc, 25.0);
    EXPECT_TRUE(intents[0].exit()->reason.is<ExitReason::TrailingStopHit>());
    ASSERT_EQ(h.state(), "exiting");
    EXPECT_EQ(h.strategy.state().exiting()->pending.size_btc, 25.0);
    // The new request keeps the first exit's start time. Restarting it at each partial fill would
    // let a slow series of fills put off the watchdog.
    EXPECT_EQ(h.strategy.state().exiting()->pending.started_at, at(11.9));
    EXPECT_TRUE(capture.contains("partial exit fill — re-emitting exit immediately", kTarget));

    h.exit_fill(25.0, stop, at(12.4));
    EXPECT_EQ(h.state(), "no_position");
    // The time of the last tick, not the fill's 12.4 s. The cooldown before the next entry is
    // measured from here.
    EXPECT_EQ(h.strategy.last_exit_at(), at(11.9));
    // Kept after the close because the cooldown is 30 s for the same direction and 120 s for a
    // reversal.
    EXPECT_EQ(h.strategy.last_exit_direction(), Direction::Long);
    EXPECT_TRUE(capture.contains("exit fully filled — position closed", kTarget));
}

// Take-profit on a short; a partial take-profit fill goes back to Open, a rejected exit too.
TEST(StrategyScenario, ShortTakeProfit) {
    platform::log::Capture capture;
    Harness h;
    // Evaluates the setup at 0 s and again at 5 s; the second call queues the entry.
    h.enter(Direction::Short, at(0));
    auto intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].enter()->price, 99.9) << "a short is priced at the best bid";
    EXPECT_NEAR(intents[0].enter()->stop_price, 100.25, 1e-9);

    // 0.5, 0.125 and 0.375 are exact in binary, so the sizes left after partial fills can be
    // compared for equality.
    h.entry_fill(0.5, 100.0, at(6), Direction::Short);
    // 50 bps in favour tightens the trail to 5 bps, which puts the short's stop at about 99.55.
    // The price is below it and short of the target, so nothing is sent.
    h.trade(at(7), 99.5);
    EXPECT_TRUE(h.take().empty());
    h.trade(at(8), 99.1);  // f = 90 ≥ 80: the stop was recomputed from this extreme first
    intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    ASSERT_TRUE(intents[0].exit()->reason.is<ExitReason::TakeProfit>());
    EXPECT_NEAR(std::get<ExitReason::TakeProfit>(intents[0].exit()->reason.kind).favorable_bps, 90.0, 1e-9);
    EXPECT_EQ(intents[0].exit()->size_btc, 0.5);

    // Unlike a stop exit, the remainder is not sent again at once. The position is simply watched
    // again, and a later trade decides afresh whether the target still holds.
    h.exit_fill(0.125, 99.1, at(8.1));
    ASSERT_EQ(h.state(), "open") << "a partial take-profit fill reverts to Open";
    EXPECT_EQ(h.position().size_btc, 0.375);
    // The notional is recomputed from the entry price of 100, not from the fill's 99.1.
    EXPECT_EQ(h.position().notional, 100.0 * 0.375);
    EXPECT_TRUE(h.take().empty());
    EXPECT_TRUE(capture.contains("partial exit fill — reverting to Open", kTarget));

    // The same price is still 90 bps in favour, so the target triggers again, now for the
    // remaining 0.375.
    h.trade(at(9), 99.1);
    intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].exit()->size_btc, 0.375);

    // A rejected exit has closed nothing. Returning to Open with the size unchanged lets the next
    // trade send another exit, where staying in Exiting would block the checks.
    h.cancel(CancelReason::ExchangeReject);
    ASSERT_EQ(h.state(), "open");
    EXPECT_EQ(h.position().size_btc, 0.375);
    EXPECT_TRUE(capture.contains("exit cancelled/rejected, reverting Exiting → Open", kTarget));

    h.trade(at(10), 99.0);
    ASSERT_EQ(h.take().size(), 1u);
    h.exit_fill(0.375, 99.0, at(10.1));
    EXPECT_EQ(h.state(), "no_position");
    EXPECT_EQ(h.strategy.last_exit_direction(), Direction::Short);
}

// A stop-loss before the trail is active; the position opened by a fill in Entering.
TEST(StrategyScenario, StopLossBeforeTrailing) {
    Harness h;
    h.enter(Direction::Long, at(0));
    h.take();
    h.entry_fill(1.0, 100.0, at(6));
    h.trade(at(7), 99.80);
    EXPECT_TRUE(h.take().empty());
    // Exactly at the stop, which counts as crossed.
    h.trade(at(8), 99.75);
    auto intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    // The trail was not active, so the reason is a plain stop-loss, not a trailing stop hit.
    EXPECT_EQ(intents[0].exit()->reason, ExitReason::stop_loss());
    EXPECT_EQ(h.state(), "exiting");
    // 99.0 is well past the stop, but a second exit while the first is out would ask to close the
    // same size twice.
    h.trade(at(9), 99.0);
    EXPECT_TRUE(h.take().empty()) << "no exit checks while an exit is out";
}

// A timed-out entry is cancelled: back to NoPosition, nothing logged, no cooldown.
TEST(StrategyScenario, CancelOfTimedOutEntry) {
    platform::log::Capture capture;
    Harness h;
    h.enter(Direction::Long, at(0));
    ASSERT_EQ(h.take().size(), 1u);
    // The entry never filled, so there is no position to close and no exit time to record; that is
    // why no cooldown applies afterwards.
    h.cancel(CancelReason::EntryTimeout);
    EXPECT_EQ(h.state(), "no_position");
    EXPECT_TRUE(capture.events().empty());
    EXPECT_FALSE(h.strategy.last_exit_at());
    h.signal(at(36), evaluation(Direction::Long));
    EXPECT_EQ(h.take().size(), 1u) << "the setup held since the start is admitted again at once";
    EXPECT_EQ(h.state(), "entering");
}

// The account shows the position gone: force-closed without a cooldown.
TEST(StrategyScenario, AccountUpdateShowsPositionGone) {
    Harness h;
    h.enter(Direction::Long, at(0));
    h.take();
    h.entry_fill(1.0, 100.0, at(6));
    // A size of 0 from the account, while the strategy holds 1.0, means that the position was
    // closed without a fill being seen here.
    const auto outcome = h.strategy.reconcile_position(0.0, 0.0, h.config.stop_bps, 100.0, at(7));
    EXPECT_TRUE(outcome.is<ReconcileOutcome::ForceClosed>());
    EXPECT_EQ(h.state(), "no_position");
    EXPECT_FALSE(h.strategy.last_exit_at());
    // Just 1 s after the close. If an exit time had been recorded, the 30 s cooldown for the same
    // direction would refuse this entry.
    h.signal(at(8), evaluation(Direction::Long));
    EXPECT_EQ(h.take().size(), 1u) << "no cooldown after a force-close";
}

TEST(StrategyEntry, FirstFlatDirectionIsNoChange) {
    Harness h;
    h.signal(at(0), evaluation(Direction::Flat));
    h.signal(at(10), evaluation(Direction::Flat));
    // The direction is Flat from the start, so a first Flat evaluation changes nothing and the
    // hold time has not begun.
    EXPECT_FALSE(h.strategy.signal_since());
    EXPECT_EQ(h.strategy.signal_direction(), Direction::Flat);
    // The real change of direction stamps the time. The setup has now been held for 0 s, so no
    // entry follows yet.
    h.signal(at(11), evaluation(Direction::Short));
    EXPECT_EQ(h.strategy.signal_since(), at(11));
    EXPECT_TRUE(h.take().empty());
}

// One admission rule per row: the setup's direction changes at 0 and is evaluated at `eval_at`.
TEST(StrategyEntry, Admission) {
    struct LastExit {
        double at;
        Direction direction;
    };
    struct Case {
        const char* name;
        Direction direction;
        TrendFilter trend;
        // Seconds since the direction changed at 0, and so also the time the setup has been held.
        double eval_at;
        double velocity;
        std::optional<LastExit> last_exit;
        bool admitted;
    };
    // The rows sit on either side of each limit. Velocity may be up to 0.4 bps/s in size, and NaN,
    // for which every comparison is false, must be refused. Cooldown rows evaluate at 200 s so
    // that the hold time is long met: 200 - 170.1 = 29.9 s is refused and 200 - 170 = 30 s
    // admitted. An exit stamped 201 s lies ahead; times are unsigned, so a bare subtraction would
    // wrap to a huge wait and admit it.
    const Case cases[] = {
        {"held 4.9 s", Direction::Long, TrendFilter::Ranging, 4.9, 0.0, std::nullopt, false},
        {"held 5.0 s", Direction::Long, TrendFilter::Ranging, 5.0, 0.0, std::nullopt, true},
        {"up trend refuses a short", Direction::Short, TrendFilter::StructuralUp, 5.0, 0.0, std::nullopt, false},
        {"up trend admits a long", Direction::Long, TrendFilter::StructuralUp, 5.0, 0.0, std::nullopt, true},
        {"down trend refuses a long", Direction::Long, TrendFilter::StructuralDown, 5.0, 0.0, std::nullopt, false},
        {"down trend admits a short", Direction::Short, TrendFilter::StructuralDown, 5.0, 0.0, std::nullopt, true},
        {"velocity 0.41 bps/s", Direction::Long, TrendFilter::Ranging, 5.0, 0.41, std::nullopt, false},
        {"velocity -0.4 bps/s", Direction::Long, TrendFilter::Ranging, 5.0, -0.4, std::nullopt, true},
        {"velocity NaN", Direction::Long, TrendFilter::Ranging, 5.0, std::nan(""), std::nullopt, false},
        {"same direction 29.9 s after an exit", Direction::Long, TrendFilter::Ranging, 200.0, 0.0,
         LastExit{170.1, Direction::Long}, false},
        {"same direction 30 s after an exit", Direction::Long, TrendFilter::Ranging, 200.0, 0.0,
         LastExit{170.0, Direction::Long}, true},
        {"reversal 119.9 s after an exit", Direction::Long, TrendFilter::Ranging, 200.0, 0.0,
         LastExit{80.1, Direction::Short}, false},
        {"reversal 120 s after an exit", Direction::Long, TrendFilter::Ranging, 200.0, 0.0,
         LastExit{80.0, Direction::Short}, true},
        {"an exit time ahead of the evaluation counts as 0", Direction::Long, TrendFilter::Ranging, 200.0, 0.0,
         LastExit{201.0, Direction::Long}, false},
    };
    for (const auto& c : cases) {
        Harness h;
        // Produces the earlier exit by the normal steps: open, send an exit, fill it whole. With
        // no tick time set, the fill's time is the one recorded.
        if (c.last_exit) {
            h.open(c.last_exit->direction, 100.0, 1.0, at(0));
            h.strategy.emit_exit(ExitReason::stop_loss(), at(c.last_exit->at));
            h.exit_fill(1.0, 100.0, at(c.last_exit->at));
            // Drops the exit intent, so that the count below covers entries alone.
            h.take();
            ASSERT_EQ(h.state(), "no_position") << c.name;
        }
        h.market.velocity = c.velocity;
        // Starts the hold time. The setup has been held for 0 s here, so an intent found below
        // must come from the second evaluation.
        h.signal(at(0), evaluation(c.direction, c.trend));
        h.signal(at(c.eval_at), evaluation(c.direction, c.trend));
        const auto intents = h.take();
        EXPECT_EQ(intents.size(), c.admitted ? 1u : 0u) << c.name;
        EXPECT_EQ(h.state(), c.admitted ? "entering" : "no_position") << c.name;
    }
}

// No entry is priced or sized from a missing quote or trade price.
TEST(StrategyEntry, NoEntryBeforePositiveBidAndAsk) {
    struct Case {
        const char* name;
        double bid;
        double ask;
        double price;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each row spoils one or more inputs. Checking for a positive value alone would let an
    // infinite ask through, and checking for a value of zero or less would miss NaN.
    const Case cases[] = {
        {"no best bid-offer event yet", 0.0, 0.0, 100.0},
        {"no bid", 0.0, 100.1, 100.0},
        {"no ask", 99.9, 0.0, 100.0},
        {"negative bid", -1.0, 100.1, 100.0},
        {"ask not a number", 99.9, std::nan(""), 100.0},
        {"infinite ask", 99.9, inf, 100.0},
        {"no trade yet", 99.9, 100.1, 0.0},
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        Harness h;
        h.market.bid = c.bid;
        h.market.ask = c.ask;
        h.market.price = c.price;
        h.enter(Direction::Long, at(0));
        // A third evaluation after the hold time is met: the refusal lasts as long as the missing
        // price does.
        h.signal(at(6), evaluation(Direction::Long));
        EXPECT_TRUE(h.take().empty()) << c.name;
        EXPECT_EQ(h.state(), "no_position") << c.name;
        EXPECT_TRUE(capture.events().empty()) << c.name << ": only the DEBUG line, which INFO output drops";

        h.market = Market{};  // the first quote and trade arrive
        // The entry goes out at once because the hold time kept counting from 0 s while prices
        // were missing.
        h.signal(at(7), evaluation(Direction::Long));
        EXPECT_EQ(h.take().size(), 1u) << c.name;
    }
}

// Sizing from equity and leverage, and the exchange minimum checked on the size as it is sent.
TEST(StrategyEntry, SizingAndMinimumOrderValue) {
    struct Case {
        const char* name;
        double equity;
        double leverage;
        double price;
        // Steps per unit of size: with 100, sizes are rounded to 0.01.
        double size_scale;
        double notional;  // 0 when refused
    };
    // The notional must reach 10 both before and after the size is rounded. Equity 0.765 gives
    // 9.82, refused although 0.0982 rounds to 0.1, worth 10. Equity 0.78 gives 10.40: at a price
    // of 300 that is 0.0347, which rounds to 0.03, worth 9.0 and refused, or with finer steps to
    // 0.035, worth 10.5 and accepted. A value of exactly 10.0 passes.
    const Case cases[] = {
        {"equity 100 at 40x", 100.0, 40.0, 100.0, 1e5, 3833.7527524},
        {"equity 10.7 at 40x", 10.7, 40.0, 100.0, 1e5, 392.65492},
        {"equity 100 at 10x", 100.0, 10.0, 100.0, 1e5, 97.5 / 0.100432},
        {"equity 0.5: nothing usable", 0.5, 40.0, 100.0, 1e5, 0.0},
        {"notional 9.8 refused even when rounding lifts the size to 10", 0.765, 40.0, 100.0, 10.0, 0.0},
        {"10.4 rounded to 0.10 at 100 is worth 10.0", 0.78, 40.0, 100.0, 100.0, notional_for(0.78)},
        {"10.4 rounded to 0.03 at 300 is worth 9.0", 0.78, 40.0, 300.0, 100.0, 0.0},
        {"10.4 rounded to 0.035 at 300 is worth 10.5", 0.78, 40.0, 300.0, 1000.0, notional_for(0.78)},
        {"a size that rounds to 0", 100.0, 40.0, 100'000.0, 10.0, 0.0},
        {"equity not a number", std::nan(""), 40.0, 100.0, 1e5, 0.0},
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        Harness h(EngineConfig(c.leverage), c.size_scale);
        h.market.equity = c.equity;
        h.market.price = c.price;
        // Keeps a valid quote around every price, so that a refusal can come only from the size.
        h.market.bid = c.price - 0.1;
        h.market.ask = c.price + 0.1;
        h.enter(Direction::Long, at(0));
        const auto intents = h.take();
        if (c.notional == 0.0) {
            EXPECT_TRUE(intents.empty()) << c.name;
            // The log line tells this refusal from one by the hold time or a missing quote, which
            // would leave the queue empty too.
            EXPECT_TRUE(capture.contains("entry rejected: notional below exchange minimum", kTarget)) << c.name;
            continue;
        }
        ASSERT_EQ(intents.size(), 1u) << c.name;
        EXPECT_NEAR(intents[0].enter()->params.notional, c.notional, 1e-5) << c.name;
        // The intent carries the unrounded size. Rounding is applied for the minimum check and
        // leaves the requested size as it was.
        EXPECT_DOUBLE_EQ(intents[0].enter()->size, intents[0].enter()->params.notional / c.price) << c.name;
        EXPECT_DOUBLE_EQ(intents[0].enter()->params.size_btc, intents[0].enter()->size) << c.name;
        EXPECT_FALSE(capture.contains("entry rejected: notional below exchange minimum")) << c.name;
    }
}

// A tradeable sweep beyond the plain distance sets the entry's stop.
TEST(StrategyEntry, StopFromSweep) {
    Harness h;
    h.market.sweep.sweep_active = true;
    h.market.sweep.sweep_tradeable = true;
    // A margin of 0.05 beyond 99.6 gives 99.55, farther than the plain 99.75. The stop distance
    // handed on is then 45 bps, measured from the stop really used and not the configured 25.
    h.market.sweep.sweep_level = 99.6;
    h.enter(Direction::Long, at(0));
    const auto intents = h.take();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_NEAR(intents[0].enter()->stop_price, 99.55, 1e-9);
    EXPECT_NEAR(intents[0].enter()->params.stop_distance_bps, 45.0, 1e-9);
}

// Fills and cancels in the states where they are unexpected or end a position.
TEST(StrategyFills, EventByState) {
    enum class Start { NoPosition, Entering, Open, ExitingTakeProfit, ExitingStopLoss };
    struct Case {
        const char* name;
        Start start;
        std::function<void(Harness&)> event;
        std::string_view state;
        std::size_t intents;
        std::vector<std::string> messages;
    };
    // A late fill must not disturb an entry on its way, and events that match no position leave
    // the state alone. Of 0.01, a fill of 0.009999 leaves 0.000001, too little to send again, so
    // the position counts as closed. A fill of 0.004 leaves 0.006, which a stop-loss sends again
    // and a take-profit hands back to the open state.
    const Case cases[] = {
        {"entry fill without a position", Start::NoPosition, [](Harness& h) { h.entry_fill(1.0, 100.0, at(9)); },
         "no_position", 0, {"BUG: entry fill received while NoPosition — ignoring"}},
        {"entry fill while exiting", Start::ExitingTakeProfit, [](Harness& h) { h.entry_fill(1.0, 100.0, at(9)); },
         "exiting", 0, {}},
        {"exit fill while entering: the entry is kept", Start::Entering,
         [](Harness& h) { h.exit_fill(1.0, 100.0, at(9)); }, "entering", 0,
         {"exit fill while Entering — late fill of an earlier exit, entry kept"}},
        {"exit fill without a position", Start::NoPosition, [](Harness& h) { h.exit_fill(1.0, 100.0, at(9)); },
         "no_position", 0, {}},
        {"cancel while open", Start::Open, [](Harness& h) { h.cancel(CancelReason::SignalInvalidated); }, "open", 0,
         {}},
        {"cancel without a position", Start::NoPosition, [](Harness& h) { h.cancel(CancelReason::EntryTimeout); },
         "no_position", 0, {}},
        {"0.009999 of 0.01 leaves dust: closed", Start::ExitingStopLoss,
         [](Harness& h) { h.exit_fill(0.009999, 100.0, at(9)); }, "no_position", 0,
         {"exit fully filled — position closed"}},
        {"partial stop-loss fill re-queues the rest", Start::ExitingStopLoss,
         [](Harness& h) { h.exit_fill(0.004, 100.0, at(9)); }, "exiting", 1,
         {"partial exit fill — re-emitting exit immediately"}},
        {"partial take-profit fill reverts", Start::ExitingTakeProfit,
         [](Harness& h) { h.exit_fill(0.004, 100.0, at(9)); }, "open", 0, {"partial exit fill — reverting to Open"}},
    };
    for (const auto& c : cases) {
        Harness h;
        switch (c.start) {
            case Start::NoPosition:
                break;
            case Start::Entering:
                h.enter(Direction::Long, at(0));
                break;
            case Start::Open:
                h.open(Direction::Long, 100.0, 0.01, at(0));
                break;
            case Start::ExitingTakeProfit:
                h.open(Direction::Long, 100.0, 0.01, at(0));
                // Sends the exit directly instead of through a price, so that the reason is chosen
                // by the case.
                h.strategy.emit_exit(ExitReason::take_profit(80.0), at(1));
                break;
            case Start::ExitingStopLoss:
                h.open(Direction::Long, 100.0, 0.01, at(0));
                h.strategy.emit_exit(ExitReason::stop_loss(), at(1));
                break;
        }
        // Clears what the set-up queued, so that the count below belongs to the event alone.
        h.take();
        // Created after the set-up for the same reason: its log lines would otherwise be part of
        // the list.
        platform::log::Capture capture;
        c.event(h);
        EXPECT_EQ(h.state(), c.state) << c.name;
        EXPECT_EQ(h.take().size(), c.intents) << c.name;
        EXPECT_EQ(capture.messages(), c.messages) << c.name;
    }
}

TEST(StrategyFills, EmitExitOnlyWhileOpen) {
    Harness h;
    h.strategy.emit_exit(ExitReason::stop_loss(), at(1));
    EXPECT_EQ(h.state(), "no_position");
    h.enter(Direction::Long, at(0));
    h.take();
    // With an entry still unfilled there is no size to close, so the request is dropped and the
    // entry goes on.
    h.strategy.emit_exit(ExitReason::stop_loss(), at(6));
    EXPECT_EQ(h.state(), "entering");
    EXPECT_TRUE(h.take().empty());
}

TEST(StrategyWatchdog, StuckEntryAndExit) {
    struct Case {
        const char* name;
        bool exiting;
        double tick_at;  // the entry or exit went out at 5 (the tick clock's time then)
        std::string_view state;
        std::vector<std::string> messages;
        bool before_first_tick = false;  // an exit emitted before any tick: timed from the first
    };
    // The limit is inclusive: 65 - 5 is exactly 60 s, and one microsecond less does nothing. A
    // tick at 1 s lies before the entry at 5 s; unsigned subtraction would wrap to a huge age and
    // reset a fresh entry. An exit sent before any tick has no clock time to start from, so the
    // tick at 65 s begins its wait instead of ending it.
    const Case cases[] = {
        {"entering 59.999999 s", false, 64.999999, "entering", {}},
        {"entering 60 s", false, 65.0, "no_position",
         {"strategy stuck in Entering for >60s, force-resetting to NoPosition"}},
        {"entering, tick time behind", false, 1.0, "entering", {}},
        {"exiting 59.999999 s", true, 64.999999, "exiting", {}},
        {"exiting 60 s", true, 65.0, "open", {"strategy stuck in Exiting for >60s, reverting to Open"}},
        {"exiting, emitted before the first tick", true, 65.0, "exiting", {}, true},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.exiting) {
            h.open(Direction::Short, 100.0, 0.5, at(0));
            // Gives the exit a start time on the tick clock; the last case leaves it out on
            // purpose.
            if (!c.before_first_tick) h.strategy.set_tick_time(at(5));
            h.strategy.emit_exit(ExitReason::trailing_stop_hit(12.5), at(5));
        } else {
            // The second evaluation, at 5 s, sends the entry, which matches the start used by the
            // exit cases.
            h.enter(Direction::Long, at(0));
        }
        h.take();
        platform::log::Capture capture;
        h.strategy.on_tick(at(c.tick_at));
        EXPECT_EQ(h.state(), c.state) << c.name;
        EXPECT_EQ(capture.messages(), c.messages) << c.name;
        // Runs for the two cases that log. The age is reported in whole seconds, and a stuck exit
        // also names its reason so that the log shows what failed to close.
        for (const auto& e : capture.events()) {
            EXPECT_EQ(e.level, platform::log::Level::Error) << c.name;
            EXPECT_EQ(e.target, kTarget) << c.name;
            EXPECT_EQ(e.fields.at(0).name, "elapsed_secs") << c.name;
            EXPECT_EQ(e.fields.at(0).value, "60") << c.name;
            if (c.exiting) {
                EXPECT_EQ(e.fields.at(1).name, "pending.reason");
                EXPECT_EQ(e.fields.at(1).value, "TrailingStopHit { favorable_bps: 12.5 }");
            }
        }
        if (c.exiting && c.state == "open") {
            // The exit was given up, not filled, so the whole size must come back under the exit
            // checks.
            EXPECT_EQ(h.position().size_btc, 0.5) << c.name;
        }
    }
}

TEST(StrategyReconcile, AccountUpdates) {
    enum class Start { NoPosition, Entering, OpenLong, Exiting };
    struct Case {
        const char* name;
        Start start;
        // Signed size: positive for a long, negative for a short, 0 for no position.
        double szi;
        double entry_px;
        double price;
        ReconcileOutcome outcome;
        std::string_view state;
    };
    // With an order under way the account may be ahead of or behind the fills, so Busy is returned
    // before sizes are compared. Small differences are tolerated: 0.00001 counts as no position,
    // and 0.030005 against 0.03 as the same size. A position without an entry price is not
    // adopted, since its stop could not be placed.
    const Case cases[] = {
        {"busy while entering", Start::Entering, 0.0, 0.0, 100.0, {ReconcileOutcome::Busy{}}, "entering"},
        {"busy while exiting", Start::Exiting, 0.0, 0.0, 100.0, {ReconcileOutcome::Busy{}}, "exiting"},
        {"no position either side", Start::NoPosition, 0.0, 0.0, 100.0, {ReconcileOutcome::InSync{}}, "no_position"},
        {"dust is no position", Start::NoPosition, 0.00001, 100.0, 100.0, {ReconcileOutcome::InSync{}},
         "no_position"},
        {"no entry price", Start::NoPosition, 0.5, 0.0, 100.0, {ReconcileOutcome::InSync{}}, "no_position"},
        {"adopts a long", Start::NoPosition, 0.5, 100.0, 100.0,
         {ReconcileOutcome::Adopted{Direction::Long, 100.0, 0.5}}, "open"},
        {"adopts a short", Start::NoPosition, -0.5, 100.0, 100.0,
         {ReconcileOutcome::Adopted{Direction::Short, 100.0, 0.5}}, "open"},
        {"same size", Start::OpenLong, 0.030005, 100.0, 100.0, {ReconcileOutcome::InSync{}}, "open"},
        {"size corrected, direction kept", Start::OpenLong, -0.02, 100.0, 100.0,
         {ReconcileOutcome::SizeCorrected{0.03, 0.02}}, "open"},
        {"the exchange has none", Start::OpenLong, 0.0, 0.0, 100.0, {ReconcileOutcome::ForceClosed{}}, "no_position"},
    };
    for (const auto& c : cases) {
        Harness h;
        switch (c.start) {
            case Start::NoPosition:
                break;
            case Start::Entering:
                h.enter(Direction::Long, at(0));
                break;
            case Start::OpenLong:
                h.open(Direction::Long, 100.0, 0.03, at(0));
                break;
            case Start::Exiting:
                h.open(Direction::Long, 100.0, 0.03, at(0));
                h.strategy.emit_exit(ExitReason::stop_loss(), at(1));
                break;
        }
        EXPECT_EQ(h.strategy.reconcile_position(c.szi, c.entry_px, 25.0, c.price, at(9)), c.outcome) << c.name;
        EXPECT_EQ(h.state(), c.state) << c.name;
        if (c.start == Start::OpenLong && c.state == "open") {
            EXPECT_EQ(h.position().direction, Direction::Long) << c.name;
            // The notional must follow the corrected size: 0.02 × 100 = 2, not the 3 it was opened
            // with.
            EXPECT_NEAR(h.position().notional, h.position().size_btc * 100.0, 1e-12) << c.name;
        }
    }
}

// An adopted position: its record, and the trailing update at the last price only when it is one.
TEST(StrategyReconcile, AdoptionTrailsOnlyFromAPositivePrice) {
    struct Case {
        const char* name;
        double szi;
        double price;
        double stop;
        bool trailing;
        // A trade after the adoption, which shows whether the stop set there is usable.
        double next_trade;
        bool exits;
    };
    const Case cases[] = {
        // Trailing from a price of 0 used to put a short's stop at 0: the first trade closed it.
        {"short before the first trade", -0.5, 0.0, 100.25, false, 100.0, false},
        {"long before the first trade", 0.5, 0.0, 99.75, false, 100.0, false},
        {"price not a number", -0.5, std::nan(""), 100.25, false, 100.0, false},
        {"long adopted in profit trails at once", 0.5, 100.2, 100.0998, true, 100.1, false},
        {"short adopted in profit trails at once", -0.5, 99.8, 99.8998, true, 99.9, true},
    };
    for (const auto& c : cases) {
        Harness h;
        // Called with no position held, so the account's 0.5 at 100 is adopted with a 25 bps stop.
        const auto outcome = h.strategy.reconcile_position(c.szi, 100.0, 25.0, c.price, at(9));
        ASSERT_TRUE(outcome.is<ReconcileOutcome::Adopted>()) << c.name;
        const auto& p = h.position();
        EXPECT_NEAR(p.current_stop, c.stop, 1e-9) << c.name;
        // The initial stop stays at the plain distance even when the current stop has already
        // trailed past it.
        EXPECT_NEAR(p.initial_stop, c.szi > 0 ? 99.75 : 100.25, 1e-9) << c.name;
        EXPECT_EQ(p.trailing_active, c.trailing) << c.name;
        EXPECT_EQ(p.opened_at, at(9)) << c.name;
        // No signal led to this position, so the snapshot is Flat without a pattern or confidence.
        EXPECT_EQ(p.signal_snapshot, (SignalSnapshot{Direction::Flat, std::nullopt, std::nullopt})) << c.name;
        EXPECT_EQ(p.params.leverage_used, 0.0) << c.name;
        EXPECT_EQ(p.params.stop_distance_bps, 25.0) << c.name;
        // The notional of 0.5 × 100 = 50 at 25 bps gives 0.125. The total loss below equals it,
        // with no fees added, unlike for an entry the strategy sized itself.
        EXPECT_NEAR(p.params.stop_loss_amount, 50.0 * 25.0 / 10'000.0, 1e-12) << c.name;
        EXPECT_EQ(p.params.total_loss_on_stop, p.params.stop_loss_amount) << c.name;
        // A long trailing at 100.0998 survives 100.1, while a short trailing at 99.8998 is closed
        // by 99.9, which is just above its stop.
        h.trade(at(10), c.next_trade);
        EXPECT_EQ(h.take().size(), c.exits ? 1u : 0u) << c.name;
    }
}

TEST(StrategyReconcile, AdoptPositionOnlyFromNoPosition) {
    platform::log::Capture capture;
    Harness h;
    h.open(Direction::Long, 100.0, 1.0, at(0));
    EXPECT_EQ(h.state(), "open");
    // The harness opens positions through adopt_position. Accepting this one would overwrite a
    // position still held and lose track of it, so the first stays and one message is logged.
    h.open(Direction::Short, 50.0, 2.0, at(1));
    EXPECT_EQ(h.position().direction, Direction::Long);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"adopt_position called while not NoPosition — ignoring"});
}

}  // namespace
