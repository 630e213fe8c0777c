// Orders whose outcome the engine does not learn from the exchange's answer, and fills that match
// no order it is waiting for: each is settled with the exchange (a position check, the fills of the
// user stream) instead of being forgotten. Fills arrive as userFills frames on the WebSocket fake;
// answers and account states come from the REST fake.
#include "tests/core/engine/engine_fixture.hpp"

#include <algorithm>

namespace {

using namespace engine_fixture;
using kelvane::events::Side;

class OrderOutcomeTest : public EngineTest {
protected:
    // An adopted long (its ticks at `local`) whose stop exit the exchange refuses on a trade 100 ms
    // after `exchange`: the exit the next trade emits waits out the pause after the refusal.
    void exit_waiting_after_refusal(std::uint64_t local, std::uint64_t& exchange) {
        set_account("0.5", "100.0");
        for (int i = 0; i < 10; ++i) server.exchange().push_statuses(R"([{"error":"Order price too far from oracle"}])");
        engine->adopt_open_position(Direction::Long, local, 100.0, 0.5, 25.0);
        dispatch(tick(local));
        dispatch(trade(exchange += 100'000, 99.0, 0.1, kelvane::events::Side::A, tid++));
        dispatch(trade(exchange += 100'000, 99.0, 0.1, kelvane::events::Side::A, tid++));
        ASSERT_EQ(sent().orders, 1u);
        ASSERT_TRUE(engine->orders().exit_unsent()) << "no exit waiting out the refusal";
        ASSERT_NE(engine->strategy().state().exiting(), nullptr);
    }

    // An adopted long whose stop exit (exchange order 502) is answered filled while its fill frame
    // is lost: its answer closes it once the grace has passed (here by a tick 10 s later). Returns
    // the exit's client order id; `ts` ends at that tick.
    kelvane::orders::Cloid exit_closed_by_check(std::uint64_t& ts, std::uint64_t oid = 502) {
        set_account("0.0", "0.0");
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.5", oid)});
        dispatch(tick(ts += 100'000));
        dispatch(trade(ts, 99.5, 0.1, Side::A, tid++));
        const auto& exit = engine->orders().pending_exit;
        EXPECT_TRUE(exit);
        const auto cloid = kelvane::orders::order_cloid(exit ? exit->order_id : 0);
        dispatch(tick(ts += 10'000'000));
        EXPECT_TRUE(engine->strategy().state().is_no_position()) << kelvane::strategy::text(engine->strategy().state());
        return cloid;
    }

    std::size_t count(std::string_view message) const {
        const auto m = logs.messages();
        return static_cast<std::size_t>(std::count(m.begin(), m.end(), std::string(message)));
    }
};

// An entry whose answer did not say what happened stays pending: its timeout sends a cancel, the
// position check adopts what the exchange holds, and no second entry goes out meanwhile.
TEST_F(OrderOutcomeTest, AnEntryWhoseOutcomeIsUnknownIsCheckedWithTheExchange) {
    struct Case {
        const char* name;
        RestReply answer;  // empty body: the statuses below
        const char* statuses;
    };
    const Case cases[] = {
        {"server error", {502, "text/plain", "upstream"}, nullptr},
        {"unreadable answer", {200, "application/json", "{\"status\":\"ok\",\"resp"}, nullptr},
        {"empty status list", {}, "[]"},
    };
    std::uint64_t ts = warm_up();
    set_account("0.5", "100.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent before = sent();
        if (c.statuses) {
            server.exchange().push_statuses(c.statuses);
        } else {
            server.exchange().push_exchange_reply(c.answer);
        }
        enter_long(ts += 1'000'000);
        ASSERT_TRUE(engine->orders().pending_entry) << "an entry that may have executed was given up";
        EXPECT_TRUE(engine->orders().pending_entry->submitted);
        EXPECT_TRUE(logs.contains("entry outcome unknown — keeping it pending until fills or the position check"));

        // The fill frame never comes. The timeout sends a cancel; the check adopts the position.
        dispatch(tick(ts + 30'000'000));
        ASSERT_TRUE(engine->orders().pending_entry);
        EXPECT_NE(engine->strategy().state().entering(), nullptr);
        dispatch(tick(ts += 40'000'000));
        EXPECT_FALSE(engine->orders().pending_entry);
        const auto* open = engine->strategy().state().open();
        ASSERT_NE(open, nullptr) << kelvane::strategy::text(engine->strategy().state());
        EXPECT_EQ(open->direction, Direction::Long);
        EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
        EXPECT_DOUBLE_EQ(open->entry_price, 100.0);
        const Sent after = sent();
        EXPECT_EQ(after.orders - before.orders, 1u) << "a second entry went out";
        EXPECT_EQ(after.cancels - before.cancels, 1u);
        EXPECT_EQ(after.account_queries - before.account_queries, 1u);
        engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
    }
}

// An entry answered with no status at all may have filled: its fill, a moment later, opens the
// position instead of being dropped as an orphan.
TEST_F(OrderOutcomeTest, AnEntryAnsweredWithoutAStatusCountsItsFill) {
    std::uint64_t ts = warm_up();
    start_user_stream();
    server.exchange().push_statuses("[]");
    enter_long(ts += 1'000'000);
    ASSERT_TRUE(engine->orders().pending_entry);
    deliver(user_fill("Open Long", 100.0, 0.5, (ts + 5'000) / 1000, 1));
    const auto* open = engine->strategy().state().open();
    ASSERT_NE(open, nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
    EXPECT_DOUBLE_EQ(open->entry_price, 100.0);
    EXPECT_FALSE(logs.contains("ignoring orphan entry fill — no pending entry to match"));
}

// An entry fill with no entry pending keeps its WARN, and the exchange's position is read at once:
// a position there is adopted with its stop rather than left unwatched. A read that fails is owed
// (no entry meanwhile) and asked again 10 s after it returned.
TEST_F(OrderOutcomeTest, AnEntryFillWithNoPendingEntryAdoptsTheExchangesPosition) {
    struct Case {
        const char* name;
        RestReply account_reply;
        bool adopted;
    };
    const Case cases[] = {
        {"long on the exchange", {200, "application/json", account_state("BTC", "0.5", "100.0")}, true},
        {"flat exchange", {200, "application/json", account_state("BTC", "0.0", "0.0")}, false},
        {"query fails", {500, "text/plain", "down"}, false},
    };
    start_user_stream();
    std::uint64_t ts = T0;
    std::uint64_t fill_tid = 10;
    dispatch(tick(T0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        server.exchange().set_info_reply("clearinghouseState", c.account_reply);
        deliver(user_fill("Open Long", 100.0, 0.5, (ts += 1'000'000) / 1000, fill_tid++));
        EXPECT_TRUE(logs.contains("ignoring orphan entry fill — no pending entry to match"));
        const auto* open = engine->strategy().state().open();
        if (!c.adopted) {
            EXPECT_TRUE(engine->strategy().state().is_no_position());
            continue;
        }
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->direction, Direction::Long);
        EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
        // The fake's account of 1 holds 50 at 50x, beyond the run's 40x: the stop is the position's
        // own leverage's (1000 / 50 = 20 bps), nearer than the run's 25.
        EXPECT_DOUBLE_EQ(open->current_stop, 100.0 * (1.0 - 20.0 / 10'000.0));
        EXPECT_TRUE(logs.contains("reconciliation: adopted exchange position"));
        engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
    }
    EXPECT_TRUE(logs.contains("failed to check exchange position after an unmatched entry fill — asking again in 10s"));
    ASSERT_TRUE(engine->position_check_owed());
    set_account("0.5", "100.0");
    const std::size_t asked = sent().account_queries;
    dispatch(tick(T0 + 9'999'999));
    EXPECT_EQ(sent().account_queries, asked);
    dispatch(tick(T0 + 11'000'000));  // the failed call took well under a second
    EXPECT_EQ(sent().account_queries, asked + 1);
    EXPECT_FALSE(engine->position_check_owed());
    ASSERT_NE(engine->strategy().state().open(), nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_DOUBLE_EQ(engine->strategy().state().open()->size_btc, 0.5);
}

// The previous position's exit fill, replayed late while a new entry is pending, neither ends the
// entry nor is counted against it: the entry's own fill opens the position at its own price. The
// late fill meets the entry after its timeout (its cancel out), or an exit left from the position.
// The late fill owes a position check, which reads the entry's position once it is open.
TEST_F(OrderOutcomeTest, ALateExitFillLeavesThePendingEntryToItsOwnFill) {
    struct Case {
        const char* name;
        bool timed_out;        // the entry's fill frame is 30 s late: its cancel is out
        bool exit_left_behind;  // the previous position's exit still in the order manager
    };
    const Case cases[] = {
        {"entry waiting for its cancel", true, false},
        {"exit of the previous position left behind", false, true},
    };
    // An entry answered resting (its fill still to come) waits for its timeout; one answered filled
    // would open at the answered size once its grace ends.
    std::uint64_t ts = warm_up();
    start_user_stream();
    set_account("0.5", "100.0");
    std::uint64_t fill_tid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        if (c.timed_out) server.exchange().push_statuses(R"([{"resting":{"oid":601}}])");
        else server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "100.0", 601)});
        enter_long(ts += 1'000'000);
        ASSERT_TRUE(engine->orders().pending_entry && engine->orders().pending_entry->submitted);
        if (c.timed_out) {
            dispatch(tick(ts += 30'000'000));
            ASSERT_TRUE(engine->orders().pending_entry && engine->orders().pending_entry->cancel_pending);
        }
        if (c.exit_left_behind) {
            kelvane::orders::PendingExitOrder old_exit;
            old_exit.order_id = 700;
            old_exit.size = 0.5;
            old_exit.accepted_at = ts - 20'000'000;
            old_exit.submitted = true;
            engine->orders().pending_exit = old_exit;
        }

        deliver(user_fill("Close Long", 99.0, 0.5, (ts += 500'000) / 1000, fill_tid++, 502));
        ASSERT_TRUE(engine->orders().pending_entry) << "the old exit's fill ended the new entry";
        EXPECT_DOUBLE_EQ(engine->orders().pending_entry->filled_size, 0.0);
        EXPECT_NE(engine->strategy().state().entering(), nullptr) << kelvane::strategy::text(engine->strategy().state());

        deliver(user_fill("Open Long", 100.0, 0.5, (ts += 100'000) / 1000, fill_tid++, 601));
        const auto* open = engine->strategy().state().open();
        ASSERT_NE(open, nullptr) << kelvane::strategy::text(engine->strategy().state());
        EXPECT_DOUBLE_EQ(open->entry_price, 100.0);
        EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
        EXPECT_FALSE(logs.contains("BUG: entry fill received while NoPosition — ignoring"));
        engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
        engine->orders().pending_exit.reset();
    }
}

// While the exchange refuses an exit, trades beyond the stop send at most one exit a second; every
// third refusal in a row the position is checked, and a flat account closes the position.
TEST_F(OrderOutcomeTest, ExitsTheExchangeRefusesGoOutOnceASecond) {
    struct Case {
        const char* name;
        const char* szi;
        std::size_t exits;
        bool closed;
    };
    const Case cases[] = {
        {"exchange already flat", "0.0", 3, true},
        {"exchange still holds the position", "0.5", 5, false},
    };
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_account(c.szi, "100.0");
        for (int i = 0; i < 60; ++i) server.exchange().push_statuses(R"([{"error":"Order price too far from oracle"}])");
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        const Sent before = sent();
        (void)sent_telemetry();
        // 40 trades below the stop of 99.75, 100 ms apart, each with its timer tick: an exit at 0, 1,
        // 2, 3 and 4 s of the timer's clock at most.
        dispatch(tick(ts));
        for (int i = 0; i < 40; ++i) {
            dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
            dispatch(tick(ts));
        }
        const Sent after = sent();
        EXPECT_EQ(after.orders - before.orders, c.exits);
        EXPECT_EQ(after.account_queries - before.account_queries, 1u) << "one check after the third refusal";
        if (c.closed) {
            EXPECT_TRUE(engine->strategy().state().is_no_position());
            const auto trades = closed_trades();
            ASSERT_EQ(trades.size(), 1u);
            EXPECT_EQ(trades[0].exit_reason, "StopLoss");
            EXPECT_DOUBLE_EQ(trades[0].exit_price, 99.0);
        } else {
            EXPECT_FALSE(engine->strategy().state().is_no_position());
            engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
        }
        ts += 10'000'000;
    }
}

// A closed position's bracket orders are cancelled also after an aggressive exit's fill; a cancel
// the exchange refuses is a WARN with its text and the ids it did not cancel.
TEST_F(OrderOutcomeTest, RefusedCancelsAreReportedWithTheExchangesText) {
    start_user_stream();
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    const auto bracket = kelvane::orders::order_cloid(77);
    engine->strategy().state().open()->resting_exit_id = bracket;
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.5", 502)});
    dispatch(trade(T0 + 1'000, 99.5, 0.1, Side::A, tid++));
    ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);

    const char* missing = "Order was never placed, already canceled, or filled.";
    server.exchange().push_statuses(fmt::format(R"([{{"error":"{}"}}])", missing));
    server.exchange().push_statuses(fmt::format(R"([{{"error":"{}"}}])", missing));
    deliver(user_fill("Close Long", 99.5, 0.5, (T0 + 2'000) / 1000, 1, 502));
    EXPECT_TRUE(engine->strategy().state().is_no_position());
    EXPECT_FALSE(logs.contains("cancelled surviving bracket order after position close"));
    bool bracket_warned = false, sweep_warned = false;
    for (const auto& e : logs.events()) {
        for (const auto& f : e.fields) {
            if (f.name != "error") continue;
            if (e.message == "failed to cancel surviving bracket order")
                bracket_warned = f.value == std::string(missing) + ", ids: [" + bracket.to_string() + "]";
            if (e.message == "orphan order sweep failed")
                sweep_warned = f.value == std::string("failed to cancel orphan orders: ") + missing + ", ids: [91490942]";
        }
    }
    EXPECT_TRUE(bracket_warned);
    EXPECT_TRUE(sweep_warned);
}

// Before warm-up the timers and checks still run while an order or a position is followed: the
// exit of a position adopted at start whose answer or fills are lost is checked after 10 s.
TEST_F(OrderOutcomeTest, AnAdoptedPositionsExitIsCheckedBeforeWarmUp) {
    struct Case {
        const char* name;
        RestReply answer;
        std::uint64_t closed_after;  // on the timer's clock
    };
    // The answer lost: the check at 10 s finds the account flat. The fills lost: the answer closes it
    // once its grace of 3 s has passed.
    const Case cases[] = {
        {"answer lost", {502, "text/plain", "upstream"}, 10'000'000},
        {"fills lost", {200, "application/json", filled_answer("0.5", "99.5", 502)}, 3'000'000},
    };
    std::uint64_t ts = T0;
    set_account("0.0", "0.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        server.exchange().push_exchange_reply(c.answer);
        dispatch(tick(ts += 1'000));  // the timer's clock, on which the exit's check is timed
        dispatch(trade(ts, 99.5, 0.1, Side::A, tid++));
        ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
        dispatch(tick(ts + c.closed_after - 1));
        EXPECT_NE(engine->strategy().state().exiting(), nullptr);
        dispatch(tick(ts += c.closed_after));
        EXPECT_FALSE(engine->warmed_up());
        EXPECT_TRUE(engine->strategy().state().is_no_position()) << kelvane::strategy::text(engine->strategy().state());
        EXPECT_FALSE(engine->orders().pending_exit);
        ts += 1'000'000;
    }
    EXPECT_EQ(count("exchange confirms no position — ghost exit, forcing NoPosition"), 1u);
}

// A late part-fill of an entry its grace period already finalised, arriving while the stop's exit
// is out: the position check waits until the exit has settled, then adopts what the exchange still
// holds. The adopted fill also holds off an account state stamped before it (here a flat one,
// delivered late), as any fill does.
TEST_F(OrderOutcomeTest, AFillOfAFinalisedEntryIsCheckedOnceTheExitHasSettled) {
    start_user_stream();
    std::uint64_t ts = T0;
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "100.0", 601)});
    enter_long(ts, 100.0, 1.0);
    ASSERT_TRUE(engine->orders().pending_entry);
    const auto entry_cloid = kelvane::orders::order_cloid(engine->orders().pending_entry->order_id);
    deliver(user_fill("Open Long", 100.0, 0.5, (ts += 100'000) / 1000, 1, 601, entry_cloid));
    dispatch(tick(ts += 2'000'000));
    ASSERT_NE(engine->strategy().state().open(), nullptr) << "the grace period did not finalise the entry";

    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.5", 602)});
    dispatch(trade(ts += 100'000, 99.5, 0.1, Side::A, tid++));
    ASSERT_NE(engine->strategy().state().exiting(), nullptr);
    const auto exit_cloid = kelvane::orders::order_cloid(engine->orders().pending_exit->order_id);

    // The exit fills at `exit_time`; the entry's late 0.3 at `late_time`, reported first.
    const std::uint64_t exit_time = ts + 100'000, late_time = ts + 300'000;
    set_account("0.3", "100.0");
    const std::size_t asked = sent().account_queries;
    deliver(user_fill("Open Long", 100.0, 0.3, late_time / 1000, 2, 601, entry_cloid));
    EXPECT_TRUE(engine->position_check_owed());
    EXPECT_EQ(sent().account_queries, asked) << "asked while the exit was out";
    deliver(user_fill("Close Long", 99.5, 0.5, exit_time / 1000, 3, 602, exit_cloid));
    EXPECT_EQ(sent().account_queries, asked + 1);
    EXPECT_FALSE(engine->position_check_owed());
    const auto* open = engine->strategy().state().open();
    ASSERT_NE(open, nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_EQ(open->direction, Direction::Long);
    EXPECT_DOUBLE_EQ(open->size_btc, 0.3);

    // An account state from between the two fills: flat, and older than the adopted fill.
    dispatch(Event{Event::EquityUpdate{1000.0, exit_time + 100'000, 0.0, 0.0}});
    ASSERT_NE(engine->strategy().state().open(), nullptr) << "an older account state closed the adopted position";
    EXPECT_DOUBLE_EQ(engine->strategy().state().open()->size_btc, 0.3);
}

// A fill is routed by the order it names before any guess from the order state: a late fill of an
// exit that a position check already closed, arriving while an entry of unknown outcome waits for
// its cancel, is not the entry's (by its client order id, or by the exchange order id its answer
// gave); the entry's own fill opens the position at its own price.
TEST_F(OrderOutcomeTest, ALateExitFillNamingItsOrderIsNeverTheEntrys) {
    struct Case {
        const char* name;
        bool with_cloid;   // else named by exchange order id only
        std::uint64_t oid;  // the late fill's exchange order id
    };
    const Case cases[] = {
        {"named by client order id", true, 9'999},
        {"named by exchange order id", false, 503},
    };
    start_user_stream();
    std::uint64_t ts = T0;
    std::uint64_t fill_tid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        // An adopted position's stop exit, answered filled but its fills lost: the check closes it.
        const auto exit_cloid = exit_closed_by_check(ts, c.with_cloid ? 502 : c.oid);
        ASSERT_TRUE(engine->strategy().state().is_no_position());

        // A new entry whose answer names no exchange order, past its timeout: its cancel is out.
        server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
        enter_long(ts += 1'000'000);
        ASSERT_TRUE(engine->orders().pending_entry);
        const auto entry_cloid = kelvane::orders::order_cloid(engine->orders().pending_entry->order_id);
        dispatch(tick(ts += 30'000'000));
        ASSERT_TRUE(engine->orders().pending_entry && engine->orders().pending_entry->cancel_pending);

        deliver(user_fill("Close Long", 99.5, 0.5, (ts += 100'000) / 1000, fill_tid++, c.oid,
                          c.with_cloid ? std::optional(exit_cloid) : std::nullopt));
        ASSERT_TRUE(engine->orders().pending_entry) << "the old exit's fill ended the entry";
        EXPECT_DOUBLE_EQ(engine->orders().pending_entry->filled_size, 0.0);
        EXPECT_FALSE(logs.contains("fill raced cancel — routing as entry fill"));
        // Its answer had counted it already.
        EXPECT_TRUE(logs.contains("fill already counted from the exchange's word"));

        set_account("0.5", "100.0");
        deliver(user_fill("Open Long", 100.0, 0.5, (ts += 100'000) / 1000, fill_tid++, 777, entry_cloid));
        EXPECT_FALSE(engine->position_check_owed());
        const auto* open = engine->strategy().state().open();
        ASSERT_NE(open, nullptr) << kelvane::strategy::text(engine->strategy().state());
        EXPECT_DOUBLE_EQ(open->entry_price, 100.0);
        EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
        engine->strategy().state().kind = kelvane::strategy::PositionState::NoPosition{};
        ts += 1'000'000;
    }
}

// Signal-only mode switched on while a refused exit waits out its pause: the waiting exit is
// withdrawn as a dropped one is (the position stays Open, nothing stuck Exiting), and once live
// again the next trade through the stop sends one exit.
TEST_F(OrderOutcomeTest, SignalOnlyWithdrawsAnExitWaitingOutARefusal) {
    std::uint64_t ts = T0;
    ASSERT_NO_FATAL_FAILURE(exit_waiting_after_refusal(T0, ts));

    engine->set_signal_only(true);
    for (int i = 0; i < 700; ++i) dispatch(tick(ts += 100'000));
    EXPECT_FALSE(engine->orders().pending_exit);
    EXPECT_NE(engine->strategy().state().open(), nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_TRUE(logs.contains("[signal_only] unsent exit withdrawn"));

    engine->set_signal_only(false);
    dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
    EXPECT_EQ(sent().orders, 2u);
    EXPECT_FALSE(logs.contains("strategy stuck in Exiting for >60s, reverting to Open"));
    EXPECT_FALSE(logs.contains("exit_needs_submission but strategy not in Exiting state — skipping"));
}

// The pause between refused exits runs on the timer's clock alone, however far the exchange's
// trade times run ahead of it; and each new position starts its own row of refusals (its first
// exit goes out at once, and no position check comes early).
TEST_F(OrderOutcomeTest, TheRefusedExitPauseRunsOnOneClockAndStartsAnewForEachPosition) {
    const std::uint64_t skew = 5'000'000;  // the local clock is 5 s behind the exchange's
    std::uint64_t local = T0;
    std::uint64_t exchange = T0 + skew;
    ASSERT_NO_FATAL_FAILURE(exit_waiting_after_refusal(local, exchange));
    // No trades now: the ticks send the waiting exit one second after the refusal.
    for (int i = 0; i < 9; ++i) dispatch(tick(local += 100'000));
    EXPECT_EQ(sent().orders, 1u);
    dispatch(tick(local += 100'000));
    EXPECT_EQ(sent().orders, 2u) << "the pause ran on the exchange's clock";
    EXPECT_EQ(engine->orders().exit_refusals, 2u);

    // The exchange closes the position; a new one is adopted within the second after the refusal.
    dispatch(Event{Event::EquityUpdate{1000.0, exchange, 0.0, 0.0}});
    ASSERT_TRUE(engine->strategy().state().is_no_position());
    engine->adopt_open_position(Direction::Long, local, 100.0, 0.5, 25.0);
    const Sent before = sent();
    dispatch(trade(exchange += 100'000, 99.0, 0.1, Side::A, tid++));
    const Sent after = sent();
    EXPECT_EQ(after.orders, before.orders + 1) << "the new position's first exit waited";
    EXPECT_EQ(after.account_queries, before.account_queries) << "the new position's first refusal counted as a third";
    EXPECT_EQ(engine->orders().exit_refusals, 1u);
}

// A position check whose call does not answer in time keeps the engine's loop free: the check is
// asked again after a pause that runs from when the failed call returned (the ticks that queued
// while it waited carry older times), doubling with each further failure; a trade through the stop
// between the attempts sends its exit at once.
TEST_F(OrderOutcomeTest, AFailingCheckIsAskedAgainAfterPausesThatRunFromItsReturn) {
    platform::net::HttpClientOptions options;
    options.timeout = 1s;
    auto slow = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet, server.base_url(), options);
    ASSERT_TRUE(slow.ok());
    engine->orders().client = *slow;
    server.exchange().set_info_reply("clearinghouseState", {200, "application/json", "", 0ms, true});
    start_user_stream();
    const std::uint64_t start = T0;
    dispatch(tick(start));
    engine->adopt_open_position(Direction::Long, start, 100.0, 0.5, 25.0);

    // A fill of an entry nobody knows: the position is to be checked, and the check times out.
    deliver(user_fill("Open Long", 100.0, 0.1, start / 1000, 1, 4242));
    ASSERT_TRUE(engine->position_check_owed());
    ASSERT_EQ(sent().account_queries, 1u);
    EXPECT_TRUE(logs.contains("failed to check exchange position after an unmatched entry fill — asking again in 10s"));

    // The ticks that queued while the call waited ask nothing; a trade through the stop sends the
    // exit at once, and its fill closes the position.
    std::uint64_t t = start;
    for (int i = 0; i < 10; ++i) dispatch(tick(t += 100'000));
    EXPECT_EQ(sent().account_queries, 1u);
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.5", 502)});
    dispatch(trade(t += 50'000, 99.5, 0.1, Side::A, tid++));
    EXPECT_EQ(sent().orders, 1u) << "the stop's exit waited for the check";
    EXPECT_EQ(sent().account_queries, 1u);
    ASSERT_TRUE(engine->orders().pending_exit);
    const auto exit_cloid = kelvane::orders::order_cloid(engine->orders().pending_exit->order_id);
    deliver(user_fill("Close Long", 99.5, 0.5, t / 1000, 2, 502, exit_cloid));
    ASSERT_TRUE(engine->strategy().state().is_no_position()) << kelvane::strategy::text(engine->strategy().state());
    ASSERT_TRUE(engine->position_check_owed());

    // The attempts, at the tick clock's 100 ms: 10 s after the first call returned (it took 1 s),
    // then 20 s after the second returned.
    std::vector<std::uint64_t> asked_at{start};
    for (t += 50'000; t < start + 60'000'000 && asked_at.size() < 3; t += 100'000) {
        const std::size_t before = sent().account_queries;
        dispatch(tick(t));
        if (sent().account_queries > before) asked_at.push_back(t);
    }
    // (The upper bounds leave a slow machine's call a few seconds more than its time-out.)
    ASSERT_EQ(asked_at.size(), 3u);
    EXPECT_GE(asked_at[1] - asked_at[0], 11'000'000u);
    EXPECT_LE(asked_at[1] - asked_at[0], 14'000'000u);
    EXPECT_GE(asked_at[2] - asked_at[1], 21'000'000u);
    EXPECT_LE(asked_at[2] - asked_at[1], 24'000'000u);
    EXPECT_TRUE(logs.contains("failed to check exchange position after an unmatched entry fill — asking again in 20s"));
    EXPECT_TRUE(logs.contains("failed to check exchange position after an unmatched entry fill — asking again in 40s"));

    // A further cause keeps the pause: another unmatched fill asks nothing now.
    deliver(user_fill("Open Long", 100.0, 0.1, t / 1000, 3, 4243));
    EXPECT_EQ(sent().account_queries, 3u);
}

// A late fill of an earlier position's exit never counts against a later position's exit: position
// A's exit was answered filled, its fill frame lost and A closed by the answer; B's exit is refused
// and the next waits out its pause when A's frame arrives. B stays, its exit goes out and closes B
// at its own price.
TEST_F(OrderOutcomeTest, AnEarlierPositionsExitFillNeverCountsAgainstALaterOnesExit) {
    start_user_stream();
    std::uint64_t ts = T0;
    const auto a_exit = exit_closed_by_check(ts);
    ASSERT_TRUE(engine->strategy().state().is_no_position());

    set_account("0.5", "100.0");
    engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
    server.exchange().push_statuses(R"([{"error":"Order price too far from oracle"}])");
    dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
    dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
    ASSERT_EQ(sent().orders, 2u);
    ASSERT_TRUE(engine->orders().exit_unsent()) << "no exit waiting out the refusal";

    deliver(user_fill("Close Long", 99.5, 0.5, (ts += 100'000) / 1000, 1, 502, a_exit));
    ASSERT_NE(engine->strategy().state().exiting(), nullptr) << kelvane::strategy::text(engine->strategy().state());
    EXPECT_TRUE(engine->orders().exit_unsent());
    // A's answer had counted it already: nothing to ask the exchange.
    EXPECT_TRUE(logs.contains("fill already counted from the exchange's word"));
    EXPECT_FALSE(engine->position_check_owed());

    // The pause over, B's exit goes out and its fill closes B.
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.0", 503)});
    dispatch(tick(engine->orders().exit_refused_at + 1'000'000));
    EXPECT_EQ(sent().orders, 3u);
    ASSERT_TRUE(engine->orders().pending_exit);
    set_account("0.0", "0.0");
    deliver(user_fill("Close Long", 99.0, 0.5, (ts += 100'000) / 1000, 2, 503,
                      kelvane::orders::order_cloid(engine->orders().pending_exit->order_id)));
    EXPECT_TRUE(engine->strategy().state().is_no_position());
    EXPECT_FALSE(engine->position_check_owed());
    const auto trades = closed_trades();
    ASSERT_FALSE(trades.empty());
    EXPECT_DOUBLE_EQ(trades.back().size, 0.5);
    EXPECT_DOUBLE_EQ(trades.back().exit_price, 99.0) << "A's fill was counted in B's trade";
}

// Cancel notices are routed as fills are, by the order they name: a notice of another order (an
// earlier exit's rest, an order of a client id the engine never gave) leaves a pending entry of
// unknown outcome alone; only a notice naming the entry, or naming no order at all, marks it.
TEST_F(OrderOutcomeTest, CancelNoticesTouchOnlyTheOrderTheyName) {
    using kelvane::orders::Cloid;
    std::uint64_t ts = T0;
    // An earlier exit (exchange order 502), answered filled and closed by the check.
    const Cloid exit_cloid = exit_closed_by_check(ts);
    ASSERT_TRUE(engine->strategy().state().is_no_position());
    // An entry whose answer named no order.
    server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
    enter_long(ts += 1'000'000);
    ASSERT_TRUE(engine->orders().pending_entry && !engine->orders().pending_entry->exchange_oid);
    const Cloid entry_cloid = kelvane::orders::order_cloid(engine->orders().pending_entry->order_id);

    struct Case {
        const char* name;
        std::uint64_t oid;
        std::optional<Cloid> cloid;
        bool marks_entry;
    };
    const Case cases[] = {
        {"an earlier exit's rest by client order id", 9'001, exit_cloid, false},
        {"an earlier exit's rest by exchange order id", 502, std::nullopt, false},
        {"an order of a client id never given", 9'002, Cloid::from_order_number(0xdeadbeef), false},
        {"the entry by its client order id", 9'003, entry_cloid, true},
        {"no order named at all", 9'004, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& entry = *engine->orders().pending_entry;
        entry.cancel_pending = false;
        entry.cancel_seen_at.reset();
        dispatch(Event{OrderEvent{OrderEvent::OrderCancelled{c.oid, kelvane::orders::CancelReason::ExchangeReject, c.cloid}}});
        ASSERT_TRUE(engine->orders().pending_entry);
        EXPECT_EQ(engine->orders().pending_entry->cancel_seen_at.has_value(), c.marks_entry);
        EXPECT_NE(engine->strategy().state().entering(), nullptr);
    }
}

// Signal-only mode: after an exit was dropped unsent, the exit checks wait 30 s of the tick clock,
// however far the exchange's trade times run ahead of it.
TEST_F(OrderOutcomeTest, TheSignalOnlyExitPauseRunsOnTheTickClock) {
    const std::uint64_t skew = 30'000'000;  // the exchange's clock 30 s ahead of the local one
    std::uint64_t local = T0;
    std::uint64_t exchange = T0 + skew;
    ASSERT_NO_FATAL_FAILURE(exit_waiting_after_refusal(local, exchange));
    engine->set_signal_only(true);
    dispatch(tick(local += 100'000));  // the waiting exit is withdrawn: the pause starts
    ASSERT_TRUE(logs.contains("[signal_only] unsent exit withdrawn"));
    const auto dropped = [&] { return count("[signal_only] order intent suppressed"); };
    for (int i = 0; i < 20; ++i) {
        dispatch(trade(exchange += 100'000, 99.0, 0.1, Side::A, tid++));
        dispatch(tick(local += 1'000'000));
    }
    EXPECT_EQ(dropped(), 0u) << "the exit checks ran before their pause was over";
    ASSERT_NE(engine->strategy().state().open(), nullptr);
    dispatch(tick(local += 10'000'000));
    dispatch(trade(exchange += 100'000, 99.0, 0.1, Side::A, tid++));
    EXPECT_EQ(dropped(), 1u);
}

}  // namespace
