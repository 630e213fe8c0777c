// Exits and positions follow what the exchange holds: the sizes it reports (after a reduce-only
// refusal, a fill nobody asked for, a late part of an entry, a flip to the other side), one clock
// for every order timer (the tick clock, however far the exchange's times run from it), closes the
// engine did not ask for, and the exact trade rows all of these write. Fills arrive as userFills
// frames on the WebSocket fake; order answers and account states come from the REST fake.
#include "tests/core/engine/engine_fixture.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace engine_fixture;
using kelvane::events::Side;
using kelvane::orders::order_cloid;
using kelvane::strategy::PositionState;

// An order action as the fake received it.
struct OrderSent {
    bool buy = false;
    std::string size;  // the "s" field, as sent
    bool reduce_only = false;
};

class ExchangeSizesTest : public EngineTest {
protected:
    // The latest order action the fake received.
    OrderSent last_order() {
        const auto calls = server.exchange().exchange_calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->action_type != "order") continue;
            const std::string& body = it->body;
            const auto at = body.find(R"("s":")");
            OrderSent out;
            out.buy = body.find(R"("b":true)") != std::string::npos;
            out.reduce_only = body.find(R"("r":true)") != std::string::npos;
            if (at != std::string::npos) out.size = body.substr(at + 5, body.find('"', at + 5) - at - 5);
            return out;
        }
        ADD_FAILURE() << "no order was sent";
        return {};
    }

    const PositionState& state() { return engine->strategy().state(); }
    std::string_view state_text() { return kelvane::strategy::text(state()); }
    // Drops the position without a trade, so that the next case starts from none.
    void drop_position() { engine->strategy().state().kind = PositionState::NoPosition{}; }
};

// An exit refused as reduce-only leaves the position unknown, not gone: the exchange is asked at
// once and its answer keeps a smaller position (whose next exit asks for no more than that),
// closes it, or turns it to the other side. A read that fails keeps the check owed and the
// position as it was, and asks again after the pause.
TEST_F(ExchangeSizesTest, AReduceOnlyRefusalAsksTheExchangeWhatIsHeld) {
    struct Case {
        const char* name;
        RestReply account;
        bool closed;
        Direction direction;  // of the position held after the answer
        const char* size;     // its size
    };
    const Case cases[] = {
        {"exchange holds less", {200, "application/json", account_state("BTC", "0.3", "100.0")}, false,
         Direction::Long, "0.3"},
        {"exchange flat", {200, "application/json", account_state("BTC", "0.0", "0.0")}, true, Direction::Long, "0"},
        {"exchange holds the other side", {200, "application/json", account_state("BTC", "-0.3", "100.0")}, false,
         Direction::Short, "0.3"},
        {"read fails", {500, "text/plain", "down"}, false, Direction::Long, "0.5"},
    };
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        server.exchange().set_info_reply("clearinghouseState", c.account);
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        const std::uint64_t refused_at = ts;
        dispatch(tick(refused_at));
        server.exchange().push_statuses(R"([{"error":"Reduce only order would increase position."}])");
        const Sent before = sent();
        dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
        EXPECT_EQ(sent().orders, before.orders + 1);
        EXPECT_EQ(sent().account_queries, before.account_queries + 1) << "the exchange was not asked at once";
        EXPECT_FALSE(logs.contains("ghost position — exchange has no position, forcing closed"));
        if (c.closed) {
            EXPECT_TRUE(state().is_no_position()) << state_text();
            EXPECT_FALSE(engine->position_check_owed());
            continue;
        }
        const auto* open = state().open();
        ASSERT_NE(open, nullptr) << state_text();
        EXPECT_EQ(open->direction, c.direction);
        EXPECT_DOUBLE_EQ(open->size_btc, std::stod(c.size));

        if (c.account.status == 200) {
            // The next trade through the stop closes exactly what the exchange holds.
            EXPECT_FALSE(engine->position_check_owed());
            const bool is_long = open->direction == Direction::Long;
            dispatch(trade(ts += 100'000, is_long ? open->current_stop - 0.5 : open->current_stop + 0.5, 0.1,
                           Side::A, tid++));
            EXPECT_EQ(sent().orders, before.orders + 2);
            const OrderSent exit = last_order();
            EXPECT_EQ(exit.buy, !is_long);
            EXPECT_EQ(exit.size, c.size);
            EXPECT_TRUE(exit.reduce_only);
        } else {
            // Owed (no entry is decided meanwhile), the position kept; asked again 10 s after the
            // failed read returned.
            EXPECT_TRUE(engine->position_check_owed());
            EXPECT_TRUE(logs.contains(
                "failed to check exchange position after an exit refused as reduce-only — asking again in 10s"));
            set_account("0.5", "100.0");
            dispatch(tick(refused_at + 9'999'999));
            EXPECT_EQ(sent().account_queries, before.account_queries + 1);
            EXPECT_TRUE(engine->position_check_owed());
            dispatch(tick(refused_at + 11'000'000));  // the failed call took well under a second
            EXPECT_EQ(sent().account_queries, before.account_queries + 2);
            EXPECT_FALSE(engine->position_check_owed());
            ASSERT_NE(state().open(), nullptr) << state_text();
            EXPECT_DOUBLE_EQ(state().open()->size_btc, 0.5);
        }
        drop_position();
        ts += 20'000'000;
    }
}

// Every order timer runs on the tick clock, whether the exchange's times (trades, fills) run ahead
// of it or behind: an exit's part-fill grace ends 3 s of tick clock after the part was processed
// and the rest goes out at once; that exit, its answer and its fill lost, is checked 10 s of tick
// clock after it went out. The check's close carries exchange time, so that an account state
// stamped after the last trade is reconciled, not skipped.
TEST_F(ExchangeSizesTest, OrderTimersRunOnTheTickClock) {
    struct Case {
        const char* name;
        std::int64_t offset_us;  // exchange time − tick time
    };
    const Case cases[] = {
        {"tick clock 20 s behind the exchange", 20'000'000},
        {"tick clock 30 s ahead of the exchange", -30'000'000},
    };
    start_user_stream();
    engine->set_equity(1000.0);
    std::uint64_t local = T0;
    std::uint64_t fill_tid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local += 100'000'000;
        const std::uint64_t trade_time = local + c.offset_us;
        engine->adopt_open_position(Direction::Long, trade_time, 100.0, 0.5, 25.0);
        dispatch(tick(local));
        server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.2", "99.0", 501)});
        dispatch(trade(trade_time, 99.0, 0.1, Side::A, tid++));
        ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
        const auto exit_cloid = order_cloid(engine->orders().pending_exit->order_id);

        // A part of 0.2 fills, processed at tick time `part_at`.
        const std::uint64_t part_at = local + 100'000;
        dispatch(tick(part_at));
        deliver(user_fill("Close Long", 99.0, 0.2, (trade_time + 500'000) / 1000, fill_tid++, 501, exit_cloid));
        server.exchange().push_exchange_reply({502, "text/plain", "upstream"});  // the rest's outcome unknown
        const std::size_t orders = sent().orders;
        dispatch(tick(part_at + 2'900'000));
        ASSERT_TRUE(engine->orders().pending_exit);
        EXPECT_DOUBLE_EQ(engine->orders().pending_exit->filled_size, 0.2) << "the grace ended early";
        EXPECT_EQ(sent().orders, orders);
        const std::uint64_t resent_at = part_at + 3'000'000;
        dispatch(tick(resent_at));
        ASSERT_EQ(sent().orders, orders + 1) << "the rest was not sent when the grace ended";
        const OrderSent rest = last_order();
        EXPECT_EQ(rest.size, "0.3");
        EXPECT_TRUE(rest.reduce_only);
        ASSERT_NE(state().exiting(), nullptr) << state_text();
        EXPECT_DOUBLE_EQ(state().exiting()->position.size_btc, 0.3);

        // The rest's answer and fill frame never come: the check at 10 s finds the account flat.
        set_account("0.0", "0.0");
        const std::size_t asked = sent().account_queries;
        dispatch(tick(resent_at + 9'900'000));
        EXPECT_EQ(sent().account_queries, asked) << "checked before 10 s";
        dispatch(tick(resent_at + 10'000'000));
        EXPECT_EQ(sent().account_queries, asked + 1);
        EXPECT_TRUE(state().is_no_position()) << state_text();

        dispatch(Event{Event::EquityUpdate{1000.0, trade_time + 1'000'000, 0.3, 100.0}});
        const auto* open = state().open();
        ASSERT_NE(open, nullptr) << "an account state stamped after the last trade was skipped";
        EXPECT_DOUBLE_EQ(open->size_btc, 0.3);
        drop_position();
    }
}

// A fill of an order the engine does not know that turns the long into a short: no entry is
// decided until the exchange's position has been read; the read closes the long (its trade at the
// flip's price) and adopts the exchange's short at once, its stop above the market, and its exit
// buys back what it holds.
TEST_F(ExchangeSizesTest, AFlipFoundByTheCheckIsAdopted) {
    start_user_stream();
    engine->adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0);
    std::uint64_t ts = T0;
    dispatch(tick(T0));
    dispatch(trade(ts += 100'000, 100.5, 0.1, Side::B, tid++));

    server.exchange().set_info_reply("clearinghouseState", {500, "text/plain", "down"});
    deliver(user_fill("Long > Short", 101.0, 1.0, (ts += 100'000) / 1000, 1, 4'242));
    EXPECT_TRUE(engine->position_check_owed());
    ASSERT_NE(state().open(), nullptr) << state_text();

    set_account("-0.5", "101.0");
    dispatch(tick(T0 + 11'000'000));
    EXPECT_FALSE(engine->position_check_owed());
    const auto* open = state().open();
    ASSERT_NE(open, nullptr) << state_text();
    EXPECT_EQ(open->direction, Direction::Short);
    EXPECT_DOUBLE_EQ(open->size_btc, 0.5);
    EXPECT_DOUBLE_EQ(open->entry_price, 101.0);
    EXPECT_GT(open->current_stop, engine->last_price()) << "a short's stop lies above the market";
    const auto trades = closed_trades();
    ASSERT_EQ(trades.size(), 1u) << "the long closed by the flip has no trade";
    EXPECT_EQ(trades[0].direction, "long");
    EXPECT_DOUBLE_EQ(trades[0].size, 0.5);
    EXPECT_DOUBLE_EQ(trades[0].exit_price, 101.0);

    dispatch(trade(ts += 100'000, open->current_stop + 0.5, 0.1, Side::B, tid++));
    const OrderSent exit = last_order();
    EXPECT_TRUE(exit.buy);
    EXPECT_EQ(exit.size, "0.5");
    EXPECT_TRUE(exit.reduce_only);
}

// A fill closing the position, or part of it, that no exit of the engine's asked for (a close by
// hand, a liquidation): the exchange is asked what is left. A smaller position keeps its own exit
// and its trade counts the foreign fill with its own; a flat exchange closes the position with a
// trade of the fills seen.
TEST_F(ExchangeSizesTest, AnExitFillNobodyAskedForFollowsTheExchange) {
    struct Case {
        const char* name;
        double fill_size;  // of the foreign "Close Long" at 99.5
        const char* held;  // what the exchange holds after it (a long at 100)
        double trade_size;
        double trade_price;
    };
    const Case cases[] = {
        {"part closed by hand, the rest by the stop", 0.2, "0.3", 0.5, (0.2 * 99.5 + 0.3 * 99.0) / 0.5},
        // The whole position is the trade: the part no fill showed at the market (the exchange's
        // record holds no exit of the engine's for it).
        {"part closed by hand, the rest unseen", 0.2, "0.0", 0.5, (0.2 * 99.5 + 0.3 * 99.0) / 0.5},
        {"liquidated", 0.5, "0.0", 0.5, 99.5},
    };
    start_user_stream();
    std::uint64_t ts = T0;
    std::uint64_t fill_tid = 1;
    dispatch(tick(ts));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        (void)sent_telemetry();
        set_account(c.held, "100.0");
        const Sent before = sent();
        deliver(user_fill("Close Long", 99.5, c.fill_size, (ts += 100'000) / 1000, fill_tid++, 8'888));
        EXPECT_EQ(sent().account_queries, before.account_queries + 1);
        EXPECT_FALSE(engine->position_check_owed());
        EXPECT_FALSE(logs.contains("ignoring orphan exit fill — no pending exit to match"));
        if (std::stod(c.held) > 0.0) {
            const auto* open = state().open();
            ASSERT_NE(open, nullptr) << state_text();
            EXPECT_DOUBLE_EQ(open->size_btc, std::stod(c.held));
            EXPECT_TRUE(closed_trades().empty()) << "a trade row while the position is still held";
            server.exchange().push_exchange_reply({200, "application/json", filled_answer(c.held, "99.0", 503)});
            dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
            ASSERT_TRUE(engine->orders().pending_exit);
            EXPECT_EQ(last_order().size, c.held);
            deliver(user_fill("Close Long", 99.0, std::stod(c.held), (ts += 100'000) / 1000, fill_tid++, 503,
                              order_cloid(engine->orders().pending_exit->order_id)));
        }
        EXPECT_TRUE(state().is_no_position()) << state_text();
        const auto trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_NEAR(trades[0].size, c.trade_size, 1e-12);
        EXPECT_NEAR(trades[0].exit_price, c.trade_price, 1e-9);
        EXPECT_DOUBLE_EQ(trades[0].entry_price, 100.0);
        ts += 1'000'000;
    }
}

// Each position's trade counts its own exits only. Position A (0.6) exits 0.2 at 99.5 by its
// stop, then the exchange closes the rest: A's trade is the whole 0.6, the rest at the market (the
// last trade, 99.5: none of A's exits filled it). Position B (0.4), adopted
// from an account state or at start, closes at 99.0 by its own stop: B's trade is 0.4 at 99.0,
// nothing of A's in it.
TEST_F(ExchangeSizesTest, EachPositionsTradeCountsItsOwnExitsOnly) {
    struct Case {
        const char* name;
        bool at_start;  // B adopted by `adopt_open_position`, else by an account state
    };
    const Case cases[] = {
        {"B adopted from an account state", false},
        {"B adopted at start", true},
    };
    start_user_stream();
    engine->set_equity(1000.0);
    std::uint64_t ts = T0;
    std::uint64_t fill_tid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A: its stop's exit fills 0.2; the rest, sent again once the grace ends, is not taken.
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.6, 25.0);
        dispatch(tick(ts));
        server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.2", "99.5", 601)});
        dispatch(trade(ts += 100'000, 99.5, 0.1, Side::A, tid++));
        ASSERT_TRUE(engine->orders().pending_exit);
        deliver(user_fill("Close Long", 99.5, 0.2, (ts += 100'000) / 1000, fill_tid++, 601,
                          order_cloid(engine->orders().pending_exit->order_id)));
        server.exchange().push_statuses(R"([{"resting":{"oid":602}}])");
        dispatch(tick(ts += 3'000'000));
        ASSERT_NE(state().open(), nullptr) << state_text();
        ASSERT_DOUBLE_EQ(state().open()->size_btc, 0.4);
        dispatch(Event{Event::EquityUpdate{1000.0, ts += 100'000, 0.0, 0.0}});
        ASSERT_TRUE(state().is_no_position()) << state_text();
        auto trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u) << "A's close wrote no trade";
        EXPECT_DOUBLE_EQ(trades[0].size, 0.6);
        EXPECT_DOUBLE_EQ(trades[0].exit_price, 99.5);

        // B.
        if (c.at_start) engine->adopt_open_position(Direction::Long, ts, 100.0, 0.4, 25.0);
        else dispatch(Event{Event::EquityUpdate{1000.0, ts += 100'000, 0.4, 100.0}});
        ASSERT_NE(state().open(), nullptr) << state_text();
        server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.4", "99.0", 603)});
        dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
        ASSERT_TRUE(engine->orders().pending_exit);
        deliver(user_fill("Close Long", 99.0, 0.4, (ts += 100'000) / 1000, fill_tid++, 603,
                          order_cloid(engine->orders().pending_exit->order_id)));
        ASSERT_TRUE(state().is_no_position()) << state_text();
        trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_DOUBLE_EQ(trades[0].size, 0.4);
        EXPECT_DOUBLE_EQ(trades[0].exit_price, 99.0);
        ts += 1'000'000;
    }
}

// An exit whose fill frame is lost, found closed by its check, is a trade at the exit answer's
// average price; only an exit whose answer was lost too is priced at the last trade.
TEST_F(ExchangeSizesTest, AnExitTheCheckFindsClosedIsPricedByItsAnswer) {
    struct Case {
        const char* name;
        RestReply answer;
        double exit_price;
    };
    const Case cases[] = {
        {"answered filled at 99.5", {200, "application/json", filled_answer("0.5", "99.5", 502)}, 99.5},
        {"answer lost", {502, "text/plain", "upstream"}, 97.0},
    };
    set_account("0.0", "0.0");
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        dispatch(tick(ts));
        (void)sent_telemetry();
        server.exchange().push_exchange_reply(c.answer);
        dispatch(trade(ts + 100'000, 97.0, 0.1, Side::A, tid++));  // the last trade
        ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
        dispatch(tick(ts += 10'000'000));
        ASSERT_TRUE(state().is_no_position()) << state_text();
        const auto trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_DOUBLE_EQ(trades[0].exit_price, c.exit_price);
        EXPECT_DOUBLE_EQ(trades[0].size, 0.5);
        EXPECT_NEAR(trades[0].pnl, (c.exit_price - 100.0) * 0.5 - trades[0].fees, 1e-9);
        ts += 1'000'000;
    }
}

// A position adopted from the exchange, at start, from an account state or from a check's read,
// gets its stop from its own leverage when that is beyond the run's (1000 / 80 = 12.5 bps at 80x);
// within the run's 40x it keeps the run's 25 bps. A cross position's leverage is its notional over
// the equity; an isolated one's margin is its own, so the account's equity says nothing of it.
TEST_F(ExchangeSizesTest, AnAdoptedStopFollowsThePositionsOwnLeverage) {
    enum class Via { Start, Stream, Check };
    struct Case {
        const char* name;
        Via via;
        double equity;    // the fake's account for a check is worth 1
        double size;      // a long at 100,000
        double leverage;  // the position's own when isolated, 0 when cross
        double stop_bps;
    };
    const Case cases[] = {
        {"at start, 80x", Via::Start, 1000.0, 0.8, 0.0, 12.5},
        {"at start, 20x", Via::Start, 1000.0, 0.2, 0.0, 25.0},
        {"from an account state, 80x", Via::Stream, 1000.0, 0.8, 0.0, 12.5},
        {"from an account state, 20x", Via::Stream, 1000.0, 0.2, 0.0, 25.0},
        {"at start, isolated 1x beside a cross part of 5", Via::Start, 5.0, 0.01, 1.0, 25.0},
        {"from an account state, isolated 1x beside a cross part of 5", Via::Stream, 5.0, 0.01, 1.0, 25.0},
        {"at start, isolated 50x in an account at 20x", Via::Start, 1000.0, 0.2, 50.0, 20.0},
        {"from an account state, isolated 50x in an account at 20x", Via::Stream, 1000.0, 0.2, 50.0, 20.0},
        {"from a check's read, isolated 50x beside a cross part of 1", Via::Check, 1.0, 0.01, 50.0, 20.0},
    };
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->set_equity(c.equity);
        switch (c.via) {
        case Via::Start:
            engine->adopt_open_position(Direction::Long, ts, 100'000.0, c.size, 25.0, c.leverage);
            break;
        case Via::Stream:
            dispatch(Event{Event::EquityUpdate{c.equity, ts, c.size, 100'000.0, c.leverage}});
            break;
        case Via::Check:
            server.exchange().set_info_reply(
                "clearinghouseState",
                {200, "application/json", account_state("BTC", fmt::format("{}", c.size), "100000.0", c.leverage)});
            engine->await_account_state();
            dispatch(tick(ts));
            break;
        }
        const auto* open = state().open();
        ASSERT_NE(open, nullptr) << state_text();
        EXPECT_DOUBLE_EQ(open->current_stop, 100'000.0 * (1.0 - c.stop_bps / 10'000.0));
        EXPECT_DOUBLE_EQ(open->params.stop_distance_bps, c.stop_bps);
        drop_position();
        ts += 1'000'000;
    }
}

// An account state that shows the position larger brings its stop as near as the leverage it is
// now held at asks (1000 / 80 = 12.5 bps at 80x on an equity of 1000); one that shows it smaller
// leaves the stop where it was, never further.
TEST_F(ExchangeSizesTest, ASizeCorrectionMovesTheStopOnlyNearer) {
    struct Case {
        const char* name;
        double adopted_szi;  // at 100,000, from an account state
        double szi;          // the next account state's
        double stop;
    };
    const Case cases[] = {
        {"a long grown from 20x to 80x", 0.2, 0.8, 99'875.0},
        {"a short grown from 20x to 80x", -0.2, -0.8, 100'125.0},
        {"a long shrunk from 80x to 20x", 0.8, 0.2, 99'875.0},
    };
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatch(Event{Event::EquityUpdate{1000.0, ts, c.adopted_szi, 100'000.0}});
        dispatch(Event{Event::EquityUpdate{1000.0, ts + 1, c.szi, 100'000.0}});
        const auto* open = state().open();
        ASSERT_NE(open, nullptr) << state_text();
        EXPECT_DOUBLE_EQ(open->size_btc, std::fabs(c.szi));
        EXPECT_DOUBLE_EQ(open->current_stop, c.stop);
        drop_position();
        ts += 1'000'000;
    }
}

// A part of an entry that fills after its grace period finalised the entry: the exchange's
// position is read and the engine takes its size and its entry price.
TEST_F(ExchangeSizesTest, ALatePartOfAnEntryMovesTheEntryPrice) {
    start_user_stream();
    std::uint64_t ts = T0;
    server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "100.0", 601)});
    enter_long(ts, 100.0, 1.0);
    ASSERT_TRUE(engine->orders().pending_entry);
    const auto entry_cloid = order_cloid(engine->orders().pending_entry->order_id);
    deliver(user_fill("Open Long", 100.0, 0.5, (ts += 100'000) / 1000, 1, 601, entry_cloid));
    dispatch(tick(ts += 2'000'000));
    ASSERT_NE(state().open(), nullptr) << "the grace period did not finalise the entry";
    ASSERT_DOUBLE_EQ(state().open()->entry_price, 100.0);

    set_account("1.0", "100.5");
    const Sent before = sent();
    deliver(user_fill("Open Long", 101.0, 0.5, (ts += 100'000) / 1000, 2, 601, entry_cloid));
    EXPECT_EQ(sent().account_queries, before.account_queries + 1);
    const auto* open = state().open();
    ASSERT_NE(open, nullptr) << state_text();
    EXPECT_DOUBLE_EQ(open->size_btc, 1.0);
    EXPECT_DOUBLE_EQ(open->entry_price, 100.5);
}

}  // namespace
