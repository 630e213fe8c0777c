// The engine against the loopback fake exchange: the market-data path and its publications, the
// warm-up gate, the timers' exchange checks, reconciliation with account states, adoption at
// start and the fill path's telemetry.
#include "tests/core/engine/engine_fixture.hpp"

#include <algorithm>
#include <memory>

namespace {

using namespace engine_fixture;

TEST_F(EngineTest, TradesPublishOnlyAfterWarmUpWhileOtherMarketDataAlwaysPublishes) {
    auto rx = engine->subscribe();
    dispatch(trade(T0, 100.0, 0.5, kelvane::events::Side::B, tid++));
    EXPECT_FALSE(rx.has_changed()) << "a trade before warm-up publishes nothing";
    dispatch(Event{ExternalEvent{ExternalEvent::Bbo{T0 + 1, 99.0, 101.0}}});
    ASSERT_TRUE(rx.has_changed());
    {
        auto s = rx.borrow_and_update();
        EXPECT_EQ(s->timestamp, T0 + 1);
        EXPECT_DOUBLE_EQ(s->mid, 100.0);
        EXPECT_DOUBLE_EQ(s->spread_bps, 200.0);
        EXPECT_DOUBLE_EQ(s->price, 100.0);
        EXPECT_FALSE(s->warmed_up);
    }
    EXPECT_TRUE(engine->wide_spread());
    dispatch(Event{ExternalEvent{ExternalEvent::Bbo{T0 + 2, 100.0, 100.0}}});
    EXPECT_DOUBLE_EQ(engine->spread_bps(), 0.0);
    EXPECT_FALSE(engine->wide_spread());

    const std::uint64_t ts = warm_up(T0 + 2);
    EXPECT_TRUE(logs.contains("Engine warmed up -- scoring and execution enabled", "kelvane::engine::dispatch"));
    ASSERT_TRUE(rx.has_changed()) << "the trade that opens the gate is itself published";
    auto s = rx.borrow_and_update();
    EXPECT_EQ(s->timestamp, ts);
    EXPECT_TRUE(s->warmed_up);
    EXPECT_GT(s->event_rate, 0u);
    EXPECT_EQ(s->position_state, "no_position");
}

TEST_F(EngineTest, TicksBeforeWarmUpRunNoTimersAndPublishNothing) {
    auto rx = engine->subscribe();
    dispatch(trade(T0, 100.0, 0.5, kelvane::events::Side::B, tid++));
    dispatch(tick(T0 + 20'000'000));
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(engine->last_eval_time(), 0u);
    EXPECT_TRUE(logs.contains("warmup progress"));
}

TEST_F(EngineTest, CandlesFeedTheirIntervalsRsi) {
    struct Case {
        const char* name;
        RsiInterval interval;
        int closes;
        double step;
        double rsi;
    };
    const Case cases[] = {
        {"thirteen closes leave the start value", RsiInterval::FiveMinutes, 13, 1.0, 50.0},
        {"fourteen rising closes", RsiInterval::FifteenMinutes, 14, 1.0, 100.0},
        {"fourteen falling closes", RsiInterval::ThirtyMinutes, 14, -1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rx = engine->subscribe();
        for (int i = 0; i < c.closes; ++i)
            dispatch(Event{ExternalEvent{ExternalEvent::Candle{T0 + i, 100.0 + c.step * i, c.interval}}});
        EXPECT_TRUE(rx.has_changed()) << "candles publish before warm-up";
        EXPECT_DOUBLE_EQ(engine->rsi(c.interval).rsi, c.rsi);
    }
    EXPECT_DOUBLE_EQ(engine->rsi(RsiInterval::OneMinute).rsi, 50.0);
    std::vector<double> closes;
    for (int i = 0; i < 30; ++i) closes.push_back(100.0 + (i % 3));
    engine->warm_up_candles(closes, {}, {}, {});
    EXPECT_TRUE(logs.contains("RSI14 processors warmed up from historical candle data"));
    EXPECT_GT(engine->rsi(RsiInterval::OneMinute).rsi, 0.0);
    EXPECT_LT(engine->rsi(RsiInterval::OneMinute).rsi, 100.0);
}

TEST_F(EngineTest, AnAdoptedShortShowsItsFavourableMoveInTheSnapshot) {
    engine->adopt_open_position(Direction::Short, T0, 100.0, 0.5, 25.0);
    const auto* open = engine->strategy().state().open();
    ASSERT_NE(open, nullptr);
    EXPECT_DOUBLE_EQ(open->params.leverage_used, 0.0) << "equity 0 gives leverage 0";
    EXPECT_DOUBLE_EQ(open->current_stop, 100.25);
    dispatch(trade(T0 + 1, 99.0, 0.01, kelvane::events::Side::B, tid++));
    engine->publish_snapshot(T0 + 2);
    auto rx = engine->subscribe();
    engine->publish_snapshot(T0 + 2);
    EXPECT_TRUE(rx.has_changed()) << "a second publication at the same time still counts";
    auto s = rx.borrow_and_update();
    EXPECT_EQ(s->position_state, "open");
    EXPECT_EQ(s->position_direction, Direction::Short);
    EXPECT_NEAR(s->favorable_bps, 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(s->current_stop, engine->strategy().state().open()->current_stop);
}

TEST_F(EngineTest, ReconciliationWithAccountStates) {
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    dispatch(trade(T0 + 1, 100.0, 0.01, kelvane::events::Side::B, tid++));

    // The exchange holds a short while the engine believes it is long: the long is none of ours
    // any more, and the exchange's short is adopted with its stop at once (not left to a later state).
    dispatch(Event{Event::EquityUpdate{1000.0, T0 + 2, -0.5, 101.0}});
    EXPECT_DOUBLE_EQ(engine->equity(), 1000.0);
    EXPECT_TRUE(logs.contains("reconciliation: force-closed local position (exchange has none)"));
    EXPECT_TRUE(logs.contains("reconciliation: adopted exchange position"));
    const auto* open = engine->strategy().state().open();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->direction, Direction::Short);
    EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
    EXPECT_DOUBLE_EQ(open->entry_price, 101.0);
    EXPECT_GT(open->current_stop, 100.0) << "a short's stop lies above the market";
    dispatch(Event{Event::EquityUpdate{1000.0, T0 + 3, -0.5, 101.0}});
    EXPECT_EQ(engine->strategy().state().open()->direction, Direction::Short);

    // An own fill at T0 + 10; a state from before it is not reconciled (equity still taken).
    engine->apply_fill(OrderEvent{OrderEvent::ExitFilled{7, 100.0, 0.0, T0 + 10}});
    dispatch(Event{Event::EquityUpdate{900.0, T0 + 9, 0.0, 0.0}});
    EXPECT_DOUBLE_EQ(engine->equity(), 900.0);
    EXPECT_NE(engine->strategy().state().open(), nullptr) << "a stale account state closed the position";
    dispatch(Event{Event::EquityUpdate{900.0, T0 + 11, 0.0, 0.0}});
    EXPECT_TRUE(engine->strategy().state().is_no_position());
}

TEST_F(EngineTest, AGhostExitClosesAtTheLastTradePrice) {
    engine->set_equity(1000.0);
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    std::uint64_t ts = warm_up();
    (void)sent_telemetry();
    const double last = engine->last_price();
    ASSERT_GT(last, 0.0);
    // An aggressive exit whose answer is lost: the order stays submitted with no fills.
    engine->strategy().emit_exit(ExitReason::stop_loss(), ts);
    server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
    dispatch(tick(ts += 1'000));
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
    ASSERT_NE(engine->strategy().state().exiting(), nullptr);

    server.exchange().set_info_reply("clearinghouseState", {200, "application/json", account_state("BTC", "0.0", "0.0")});
    dispatch(tick(ts + 10'000'000));
    EXPECT_TRUE(logs.contains("exchange confirms no position — ghost exit, forcing NoPosition"));
    EXPECT_TRUE(engine->strategy().state().is_no_position());
    const auto trades = closed_trades();
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_DOUBLE_EQ(trades[0].exit_price, last) << "a ghost exit is priced at the market, never at 0";
    EXPECT_EQ(trades[0].direction, "long");
    EXPECT_EQ(trades[0].exit_reason, "StopLoss");
    EXPECT_DOUBLE_EQ(trades[0].size, 0.5);
    EXPECT_NEAR(trades[0].pnl, (last - 100.0) * 0.5 - trades[0].fees, 1e-9);
}

TEST_F(EngineTest, AnExchangeCancelOfASubmittedAggressiveExitKeepsItsFills) {
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    std::uint64_t ts = warm_up();
    engine->strategy().emit_exit(ExitReason::stop_loss(), ts);
    server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
    dispatch(tick(ts += 1'000));
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
    // Part of the IOC filled, the rest is reported cancelled.
    dispatch(Event{OrderEvent{OrderEvent::ExitFilled{0, 99.9, 0.2, ts + 1}}});
    dispatch(Event{OrderEvent{OrderEvent::OrderCancelled{0, kelvane::orders::CancelReason::ExchangeReject}}});
    ASSERT_TRUE(engine->orders().pending_exit) << "the cancel notice dropped the counted fills";
    EXPECT_DOUBLE_EQ(engine->orders().pending_exit->filled_size, 0.2);
    EXPECT_NE(engine->strategy().state().exiting(), nullptr);
}

TEST_F(EngineTest, TheFillPathReportsEveryOrderEvent) {
    engine->set_equity(1000.0);
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    (void)sent_telemetry();
    engine->apply_fill(OrderEvent{OrderEvent::ExitFilled{9, 0.0, 0.5, T0 + 5}});
    EXPECT_DOUBLE_EQ(engine->equity(), 1000.0) << "an exit fill without a price changes no equity";
    auto sent = sent_telemetry();
    ASSERT_FALSE(sent.empty());
    ASSERT_NE(sent[0].order(), nullptr);
    EXPECT_EQ(sent[0].order()->event, "exit_filled");
    EXPECT_EQ(sent[0].order()->side, "unknown") << "a bracket fill while Open has no known side";
    EXPECT_EQ(sent[0].order()->reason, "");
    engine->apply_fill(OrderEvent{OrderEvent::OrderCancelled{11, kelvane::orders::CancelReason::EntryTimeout}});
    sent = sent_telemetry();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].order()->event, "cancelled");
    EXPECT_EQ(sent[0].order()->reason, "EntryTimeout");
}

TEST_F(EngineTest, AnUnconfirmedEntryCancelIsSettledByTheAccountState) {
    struct Case {
        const char* name;
        Direction direction;
        RestReply account_reply;
        bool filled;
    };
    const Case cases[] = {
        {"long on the exchange: silent fill", Direction::Long, {200, "application/json", account_state("BTC", "0.5", "100.0")}, true},
        // Not the entry's: it timed out, and the exchange's short is adopted with its stop.
        {"short on the exchange for a long entry", Direction::Long, {200, "application/json", account_state("BTC", "-0.5", "100.0")}, false},
        {"short on the exchange for a short entry", Direction::Short, {200, "application/json", account_state("BTC", "-0.5", "100.0")}, true},
        // Not settled by a failed query: the entry stays Entering, past the watchdog's minute, and
        // is asked about again until the exchange answers, after pauses of 10, 20 and 40 s that run
        // from when each failed call returned.
        {"query fails three times", Direction::Long, {200, "application/json", "[]"}, true},
    };
    std::uint64_t ts = warm_up();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.exchange().set_info_reply("clearinghouseState", c.account_reply);
        engine->strategy().state().kind = kelvane::strategy::PositionState::Entering{
            {}, 100.0, 0.5, c.direction == Direction::Long ? 99.75 : 100.25, ts, {}, c.direction};
        kelvane::orders::PendingEntryOrder entry;
        entry.order_id = 77;
        entry.price = 100.0;
        entry.size = 0.5;
        entry.accepted_at = ts;
        entry.submitted = true;
        entry.cancel_pending = true;
        entry.direction = c.direction;
        engine->orders().pending_entry = entry;
        dispatch(tick(ts + 39'999'999));
        ASSERT_TRUE(engine->orders().pending_entry) << "verified before the entry timeout + 10 s";
        dispatch(tick(ts += 40'000'000));
        if (c.account_reply.body == "[]") {
            const auto queries = [&] {
                const auto bodies = server.exchange().info_bodies();
                return std::count_if(bodies.begin(), bodies.end(), [](const std::string& b) {
                    return b.find(R"("type":"clearinghouseState")") != std::string::npos;
                });
            };
            for (const std::uint64_t pause : {10'000'000ull, 20'000'000ull, 40'000'000ull}) {
                ASSERT_TRUE(engine->orders().pending_entry) << "an entry the exchange was not asked about was given up";
                ASSERT_NE(engine->strategy().state().entering(), nullptr);
                const std::uint64_t returned = engine->orders().pending_entry->check.failed_at;
                ASSERT_GE(returned, ts);
                const auto asked = queries();
                if (pause == 40'000'000ull)
                    server.exchange().set_info_reply("clearinghouseState",
                                                     {200, "application/json", account_state("BTC", "0.5", "100.0")});
                dispatch(tick(returned + pause - 1));
                EXPECT_EQ(queries(), asked) << "asked again before the " << pause / 1'000'000 << " s pause";
                dispatch(tick(ts = returned + pause));
                EXPECT_EQ(queries(), asked + 1);
            }
        }
        EXPECT_FALSE(engine->orders().pending_entry) << "a resolved entry always leaves the order manager";
        const auto* open = engine->strategy().state().open();
        if (c.filled) {
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->direction, c.direction);
            EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
            EXPECT_DOUBLE_EQ(open->entry_price, 100.0);
        } else {
            ASSERT_NE(open, nullptr) << "the exchange's position was left without a stop";
            EXPECT_EQ(open->direction, Direction::Short);
            EXPECT_TRUE(logs.contains("exchange confirms no position — genuine entry timeout"));
        }
        engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
    }
}

TEST_F(EngineTest, AnExitTheExchangeDidNotRunRevertsToOpen) {
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    std::uint64_t ts = warm_up();
    engine->strategy().emit_exit(ExitReason::stop_loss(), ts);
    server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
    dispatch(tick(ts += 1'000));
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
    server.exchange().set_info_reply("clearinghouseState", {200, "application/json", account_state("BTC", "0.5", "100.0")});
    dispatch(tick(ts + 9'999'999));
    EXPECT_TRUE(engine->orders().pending_exit) << "an aggressive exit is checked after 10 s, not before";
    dispatch(tick(ts + 10'000'000));
    EXPECT_FALSE(engine->orders().pending_exit);
    EXPECT_TRUE(logs.contains("exit timed out, exchange still has position — reverting to Open", "kelvane::orders::manager"));
    EXPECT_NE(engine->strategy().state().open(), nullptr);
}

TEST_F(EngineTest, TheEvaluationRunsOnceASecondAndWatchesTheFeed) {
    std::uint64_t ts = warm_up();
    dispatch(tick(ts));
    const std::uint64_t first = engine->last_eval_time();
    ASSERT_EQ(first, ts);
    EXPECT_DOUBLE_EQ(engine->price_velocity_bps(), 0.0) << "the first evaluation only stores the reference";
    dispatch(tick(first + 999'999));
    EXPECT_EQ(engine->last_eval_time(), first);
    dispatch(tick(first + 1'000'000));
    EXPECT_EQ(engine->last_eval_time(), first + 1'000'000);
    // No trades from here: the alarm at the 30th evaluation without one, reminders every 60th.
    std::uint64_t t = first + 1'000'000;
    for (int i = 0; i < 120; ++i) dispatch(tick(t += 1'000'000));
    EXPECT_TRUE(engine->feed_stale());
    auto count = [&](std::string_view message) {
        const auto m = logs.messages();
        return std::count(m.begin(), m.end(), std::string(message));
    };
    EXPECT_EQ(count("no trades received for 30 seconds — feed may be dead"), 1);
    EXPECT_EQ(count("feed still stale, waiting for reconnect"), 2);
    dispatch(trade(t + 1, 100.0, 0.5, kelvane::events::Side::B, tid++));
    dispatch(tick(t += 1'000'000));
    EXPECT_FALSE(engine->feed_stale());
    EXPECT_EQ(count("feed recovered — trades flowing again"), 1);
    EXPECT_EQ(engine->stale_seconds(), 0u);
}

TEST_F(EngineTest, SignalOnlyIsLoggedAndHandedToTheDrain) {
    engine->set_signal_only(true);
    EXPECT_TRUE(engine->signal_only());
    EXPECT_TRUE(logs.contains("signal_only mode changed", "kelvane::engine::dispatch"));
}

// Signal-only mode drops the intents, and the strategy is left where an unsent order leaves it: a
// dropped entry returns to no position with entries paused for 30 s (as after a refused entry), a
// dropped exit leaves the position open with its exit checks paused as long. Nothing reaches the
// exchange, the snapshot never shows a position being entered or exited, and a minute of ticks
// raises no watchdog error.
TEST_F(EngineTest, SignalOnlyLeavesTheStrategyWhereAnUnsentOrderWould) {
    using kelvane::events::Side;
    engine->set_equity(1000.0);
    auto rx = engine->subscribe();
    dispatch(Event{ExternalEvent{ExternalEvent::Bbo{T0, 99.95, 100.05}}});
    std::uint64_t ts = warm_up();
    engine->set_signal_only(true);
    auto suppressed = [&] {
        int n = 0;
        for (const auto& e : logs.events())
            n += e.message == "[signal_only] order intent suppressed" && e.target == "kelvane::engine::dispatch";
        return n;
    };
    // A calm market for `secs` seconds: a trade at `price` and a tick every 100 ms.
    auto calm = [&](int secs, double price) {
        for (int i = 0; i < secs * 10; ++i) {
            dispatch(trade(ts += 50'000, price, 0.05, i % 2 ? Side::A : Side::B, tid++));
            dispatch(tick(ts += 50'000));
            const auto s = rx.borrow_and_update();
            ASSERT_TRUE(s->position_state == "no_position" || s->position_state == "open") << s->position_state;
        }
    };

    // The entry the strategy makes for a long setup.
    queue_long_entry(ts);
    dispatch(tick(ts += 100'000));
    EXPECT_EQ(suppressed(), 1);
    EXPECT_TRUE(engine->strategy().state().is_no_position()) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_EQ(engine->entry_suppressed_since(), ts);
    EXPECT_FALSE(engine->orders().pending_entry);
    EXPECT_EQ(rx.borrow_and_update()->position_state, "no_position");
    calm(70, 100.0);

    // An open position whose stop the price falls through: the exit is dropped once, the position
    // stays open, and the stop is looked at again only 30 s later.
    engine->adopt_open_position(Direction::Long, ts, 100.0, 1.0, 25.0);
    ASSERT_NE(engine->strategy().state().open(), nullptr);
    const int before = suppressed();
    dispatch(trade(ts += 100'000, 99.5, 0.05, Side::A, tid++));
    const std::uint64_t dropped_at = ts;
    EXPECT_EQ(suppressed(), before + 1);
    ASSERT_NE(engine->strategy().state().open(), nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_DOUBLE_EQ(engine->strategy().state().open()->size_btc, 1.0);
    EXPECT_EQ(engine->exit_suppressed_since(), dropped_at - 100'000) << "the pause runs on the tick clock";
    calm(29, 99.5);
    EXPECT_EQ(suppressed(), before + 1) << "the exit repeated while its checks were paused";
    calm(2, 99.5);
    EXPECT_EQ(suppressed(), before + 2);
    calm(70, 99.5);
    ASSERT_NE(engine->strategy().state().open(), nullptr);

    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    for (const auto& e : logs.events()) EXPECT_NE(e.level, platform::log::Level::Error) << e.message;
}

// One scripted market end to end: warm-up, a long entry as the strategy queues it, sent to the
// fake and filled, the trailing stop ratcheting up with the price, the stop hit, the exit sent and
// filled; then the orders the fake received, the telemetry and the final snapshot.
TEST_F(EngineTest, AScriptedMarketFromEntryToTrailingStopExit) {
    engine->set_equity(1000.0);
    auto rx = engine->subscribe();
    dispatch(Event{ExternalEvent{ExternalEvent::Bbo{T0, 99.95, 100.05}}});
    std::uint64_t ts = warm_up();

    // The entry the strategy makes for a long setup at the best ask.
    queue_long_entry(ts);
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("1.0", "100.05", 501)});
    dispatch(tick(ts += 100'000));
    ASSERT_TRUE(engine->orders().pending_entry && engine->orders().pending_entry->submitted);
    const std::uint64_t entry_id = engine->orders().pending_entry->order_id;
    dispatch(Event{OrderEvent{OrderEvent::EntryFilled{entry_id, 100.05, 1.0, ts += 1'000, Direction::Long}}});
    const auto* open = engine->strategy().state().open();
    ASSERT_NE(open, nullptr);
    EXPECT_DOUBLE_EQ(open->entry_price, 100.05);
    EXPECT_DOUBLE_EQ(engine->equity(), 1000.0 - 0.000432 * 100.05);

    // The price rises: the stop follows it and never moves back.
    double stop = open->current_stop;
    std::vector<double> stops{stop};
    for (double price = 100.1; price <= 100.6; price += 0.05) {
        dispatch(trade(ts += 100'000, price, 0.5, kelvane::events::Side::B, tid++));
        ASSERT_NE(engine->strategy().state().open(), nullptr);
        const double now_stop = engine->strategy().state().open()->current_stop;
        EXPECT_GE(now_stop, stop);
        stop = now_stop;
        stops.push_back(stop);
    }
    EXPECT_GT(stops.back(), stops.front()) << "the trailing stop never ratcheted";
    EXPECT_GT(stops.back(), 100.05) << "the stop is above the entry after a 50 bps move";

    // The price falls through the stop: an aggressive exit goes out and fills.
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("1.0", "100.5", 502)});
    dispatch(trade(ts += 100'000, stop - 0.05, 0.5, kelvane::events::Side::A, tid++));
    ASSERT_NE(engine->strategy().state().exiting(), nullptr)
        << kelvane::strategy::text(engine->strategy().state()) << " stops " << ::testing::PrintToString(stops);
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
    const std::uint64_t exit_id = engine->orders().pending_exit->order_id;
    const double exit_price = stop - 0.05;
    dispatch(Event{OrderEvent{OrderEvent::ExitFilled{exit_id, exit_price, 1.0, ts += 1'000}}});
    EXPECT_TRUE(engine->strategy().state().is_no_position());

    // What the fake received: a buy IOC entry, then a reduce-only sell IOC exit.
    const auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.action_type, "order");
        EXPECT_EQ(call.signer, eth::Address(key->address()));
    }
    EXPECT_NE(calls[0].body.find(R"("b":true)"), std::string::npos);
    EXPECT_NE(calls[0].body.find(R"("r":false)"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("b":false)"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("r":true)"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("tif":"Ioc")"), std::string::npos);

    // The telemetry: the two fills among the order records, then the closed trade.
    std::vector<std::string> words;
    std::optional<kelvane::telemetry::ClosedTrade> closed;
    for (auto& e : sent_telemetry()) {
        if (e.order()) words.push_back(e.order()->event);
        if (e.trade()) closed = *e.trade();
    }
    EXPECT_NE(std::find(words.begin(), words.end(), "entry_filled"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "exit_filled"), words.end());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->direction, "long");
    EXPECT_DOUBLE_EQ(closed->entry_price, 100.05);
    EXPECT_DOUBLE_EQ(closed->exit_price, exit_price);
    EXPECT_EQ(closed->setup_pattern, std::optional<std::string>("sweep_reversal"));
    EXPECT_EQ(closed->confidence, std::optional<std::string>("high"));
    const double fees = 0.000432 * (100.05 + exit_price);
    EXPECT_NEAR(closed->fees, fees, 1e-12);
    EXPECT_NEAR(closed->pnl, exit_price - 100.05 - fees, 1e-12);
    EXPECT_NEAR(engine->equity(), 1000.0 + closed->pnl, 1e-9);

    // The final snapshot.
    dispatch(tick(ts += 100'000));
    auto s = rx.borrow_and_update();
    EXPECT_EQ(s->timestamp, ts);
    EXPECT_EQ(s->position_state, "no_position");
    EXPECT_NEAR(s->equity, 1000.0 + closed->pnl, 1e-9);
    EXPECT_TRUE(s->warmed_up);
}

// One scripted market, the entry decided by the engine's own evaluation: warm-up on an oversold
// minute RSI, a large sell through the standing low, an immediate buy back above it, then a calm
// tape that keeps the sweep signal active past the signal hold. The entry fills, the stop trails
// the rise and the fall through it is closed by an aggressive exit.
TEST_F(EngineTest, ASweptLowThatReversesIsEnteredByTheEngineAndClosedOnItsTrailingStop) {
    using kelvane::events::Side;
    engine->set_equity(100.0);
    auto rx = engine->subscribe();
    std::vector<double> falling;
    for (int i = 0; i < 30; ++i) falling.push_back(110.0 - 0.3 * i);
    engine->warm_up_candles(falling, {}, {}, {});
    dispatch(Event{ExternalEvent{ExternalEvent::Bbo{T0, 99.99, 100.01}}});

    // Trades with the timer ticking every 100 ms in between, as the live engine sees them.
    std::uint64_t ts = T0, next_tick = T0 + 100'000;
    auto trade_at = [&](std::uint64_t dt, double price, double size, Side side) {
        for (ts += dt; next_tick <= ts; next_tick += 100'000) dispatch(tick(next_tick));
        dispatch(trade(ts, price, size, side, tid++));
    };
    const double sizes[] = {0.2, 0.45, 0.3, 0.6, 0.25};
    for (int i = 0; i < 5000 && !engine->warmed_up(); ++i)
        trade_at(100'000, 100.0 + 0.05 * ((i % 7) - 3), sizes[i % 5], i % 2 ? Side::A : Side::B);
    ASSERT_TRUE(engine->warmed_up());

    struct Step {
        std::uint64_t dt;
        double price, size;
        Side side;
        int repeat;
    };
    const Step script[] = {
        {250'000, 100.0, 0.4, Side::B, 4},  // the low of 99.85 stands
        {250'000, 99.80, 1.5, Side::A, 1},  // a large sell sweeps it
        {50'000, 99.95, 0.1, Side::B, 1},   // and the price is back above it at once
    };
    for (const Step& step : script)
        for (int i = 0; i < step.repeat; ++i) trade_at(step.dt, step.price, step.size, step.side);
    const kelvane::processors::SweepOutputs sweep = rx.borrow_and_update()->sweep;
    ASSERT_TRUE(sweep.sweep_active && sweep.sweep_tradeable);
    ASSERT_EQ(sweep.sweep_direction, Direction::Long);
    EXPECT_DOUBLE_EQ(sweep.sweep_level, 99.80);

    // A calm tape until the strategy enters on its own; the fake fills the IOC entry at once.
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("38.35", "100.01", 501)});
    for (int i = 0; i < 120 && engine->strategy().state().is_no_position(); ++i)
        trade_at(250'000, i % 2 ? 99.95 : 100.0, 0.05, i % 2 ? Side::A : Side::B);
    const auto* entering = engine->strategy().state().entering();
    ASSERT_NE(entering, nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_EQ(entering->direction, Direction::Long);
    EXPECT_DOUBLE_EQ(entering->price, 100.01) << "a long entry is priced at the best ask";
    EXPECT_EQ(entering->signal_snapshot.pattern, kelvane::engine::setups::SetupPattern::SweepReversal);
    ASSERT_TRUE(engine->strategy().signal_since());
    EXPECT_GE(entering->submitted_at - *engine->strategy().signal_since(), 5'000'000u) << "the signal held 5 s";
    EXPECT_LT(entering->stop_price, 99.80) << "the stop lies beyond the swept low";
    ASSERT_TRUE(engine->orders().pending_entry && engine->orders().pending_entry->submitted);
    const std::uint64_t entry_id = engine->orders().pending_entry->order_id;
    const double size = engine->orders().pending_entry->size;
    dispatch(Event{OrderEvent{OrderEvent::EntryFilled{entry_id, 100.01, size, ts += 1'000, Direction::Long}}});
    ASSERT_NE(engine->strategy().state().open(), nullptr);

    // The price rises: the stop follows and never moves back; then it falls through the stop.
    double stop = engine->strategy().state().open()->current_stop;
    const double initial_stop = stop;
    for (double price = 100.05; price <= 100.6; price += 0.05) {
        trade_at(200'000, price, 0.05, Side::B);
        ASSERT_NE(engine->strategy().state().open(), nullptr);
        EXPECT_GE(engine->strategy().state().open()->current_stop, stop);
        stop = engine->strategy().state().open()->current_stop;
    }
    EXPECT_GT(stop, 100.01) << "the stop is above the entry after a 60 bps move, from " << initial_stop;
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("38.35", "100.5", 502)});
    trade_at(200'000, stop - 0.05, 0.05, Side::A);
    ASSERT_NE(engine->strategy().state().exiting(), nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_TRUE(engine->strategy().state().exiting()->pending.reason.is<ExitReason::TrailingStopHit>());
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
    const double exit_price = stop - 0.05;
    dispatch(Event{OrderEvent{OrderEvent::ExitFilled{engine->orders().pending_exit->order_id, exit_price, size,
                                                     ts += 1'000}}});
    EXPECT_TRUE(engine->strategy().state().is_no_position());

    // What the fake received: a buy IOC entry, then a reduce-only sell IOC exit.
    const auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].body.find(R"("b":true)"), std::string::npos);
    EXPECT_NE(calls[0].body.find(R"("r":false)"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("b":false)"), std::string::npos);
    EXPECT_NE(calls[1].body.find(R"("r":true)"), std::string::npos);

    // The telemetry: the placed entry names its setup, then the fills and the closed trade.
    std::vector<std::string> words;
    std::optional<kelvane::telemetry::ClosedTrade> closed;
    for (auto& e : sent_telemetry()) {
        if (const auto* o = e.order()) {
            words.push_back(o->event);
            if (o->event == "placed") EXPECT_EQ(o->pattern, "sweep_reversal");
        }
        if (e.trade()) closed = *e.trade();
    }
    EXPECT_NE(std::find(words.begin(), words.end(), "placed"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "entry_filled"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "exit_filled"), words.end());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->direction, "long");
    EXPECT_DOUBLE_EQ(closed->entry_price, 100.01);
    EXPECT_DOUBLE_EQ(closed->exit_price, exit_price);
    EXPECT_EQ(closed->setup_pattern, std::optional<std::string>("sweep_reversal"));
    EXPECT_EQ(closed->confidence, std::optional<std::string>("standard"));
    EXPECT_EQ(closed->exit_reason.rfind("TrailingStopHit", 0), 0u) << closed->exit_reason;

    // The final snapshot.
    dispatch(tick(ts += 100'000));
    auto s = rx.borrow_and_update();
    EXPECT_EQ(s->timestamp, ts);
    EXPECT_EQ(s->position_state, "no_position");
    EXPECT_NEAR(s->equity, 100.0 + closed->pnl, 1e-9);
    EXPECT_TRUE(s->warmed_up);
}

}  // namespace

namespace {

// The exchange-side brackets through the engine: placed and repriced by the drain, and the cancel
// notices of the user stream matched by the exchange order id of each bracket's current order
// (every modify reports the order it replaced as cancelled).
TEST_F(EngineTest, BracketCancelNoticesCountOnlyForEachBracketsCurrentOrder) {
    using kelvane::orders::CancelReason;
    using kelvane::orders::ExitMethod;
    using kelvane::orders::OrderIntent;
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    auto& orders = engine->orders();
    const auto notice = [&](std::uint64_t oid) {
        dispatch(Event{OrderEvent{OrderEvent::OrderCancelled{oid, CancelReason::ExchangeReject}}});
    };
    const auto open = [&] { return engine->strategy().state().open(); };

    // Both brackets go out with the drain of the next fill event (this notice names no order).
    // No quote has been seen: the take-profit keeps its own price.
    orders.handle(OrderIntent{OrderIntent::Exit{ExitReason::trailing_stop_hit(20.0), ExitMethod::stop_market(99.5), 0.5}},
                  T0);
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{101.0, 0.5}}, T0);
    notice(1);
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(open()->resting_exit_id && open()->tp_id);
    EXPECT_EQ(open()->tp_price, 101.0);
    ASSERT_TRUE(orders.pending_exit && orders.pending_exit->submitted && orders.pending_exit->exchange_oid);
    ASSERT_TRUE(orders.take_profit_oid);
    const std::uint64_t old_trigger = *orders.pending_exit->exchange_oid;
    const std::uint64_t old_tp = *orders.take_profit_oid;

    // Both repriced; the exchange reports the replaced orders cancelled, which changes nothing.
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.8}}, T0 + 1);
    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{101.5}}, T0 + 1);
    notice(1);
    EXPECT_EQ(open()->resting_exit_price, 99.8);
    EXPECT_EQ(open()->tp_price, 101.5);
    notice(old_trigger);
    notice(old_tp);
    ASSERT_TRUE(orders.pending_exit && orders.pending_exit->submitted);
    ASSERT_TRUE(open()->resting_exit_id && open()->tp_id);
    EXPECT_FALSE(open()->tp_disabled) << "a take-profit reprice read as a rejected take-profit";
    EXPECT_TRUE(orders.take_profit_cloid);

    // A cancel of the take-profit's current order turns it off, the stop trigger stays.
    notice(*orders.take_profit_oid);
    EXPECT_TRUE(logs.contains("TP ALO rejected by exchange (WebSocket), preserving stop trigger"));
    EXPECT_TRUE(open()->tp_disabled);
    EXPECT_FALSE(open()->tp_id);
    EXPECT_FALSE(orders.take_profit_cloid);
    ASSERT_TRUE(orders.pending_exit && open()->resting_exit_id);

    // A real cancel of the trigger clears the resting exit: the strategy's own stop watches again.
    notice(*orders.pending_exit->exchange_oid);
    EXPECT_TRUE(logs.contains("stop trigger cancelled by exchange, clearing resting exit"));
    EXPECT_FALSE(orders.pending_exit);
    ASSERT_NE(open(), nullptr);
    EXPECT_FALSE(open()->resting_exit_id);
    EXPECT_EQ(open()->resting_exit_price, 0.0);
    EXPECT_TRUE(open()->resting_exit_disabled);

    // Signal-only mode sends no bracket order; the request keeps waiting.
    engine->set_signal_only(true);
    const auto calls = server.exchange().exchange_calls().size();
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{101.0, 0.5}}, T0 + 2);
    notice(1);
    EXPECT_EQ(server.exchange().exchange_calls().size(), calls);
    EXPECT_TRUE(orders.pending_take_profit);
}

}  // namespace
