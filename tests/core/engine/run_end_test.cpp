// The end of a run: what the engine still applies once the user has stopped it (through the run's
// own loop), and the one WARN naming the position, the orders in flight and a position check still
// owed that it leaves, nothing when it leaves none.
#include "app/engine_task.hpp"
#include "tests/core/engine/engine_fixture.hpp"

#include <functional>

namespace {

using namespace engine_fixture;
using kelvane::strategy::PositionState;

constexpr const char* kLeftBehind =
    "engine stopped with a position or an order in flight — the exchange keeps the position; the next start adopts it";

// A log event's fields as "name=value ...".
std::string field_text(const platform::log::Event& event) {
    std::string text;
    for (const auto& f : event.fields) text += (text.empty() ? "" : " ") + f.name + "=" + f.value;
    return text;
}

TEST_F(EngineTest, TheRunsEndNamesThePositionAndTheOrdersLeftBehind) {
    struct Case {
        const char* name;
        std::function<void(Engine&)> leave;
        const char* fields;  // as "name=value ..."; null: nothing logged
    };
    auto entry_order = [](std::uint64_t order_id) {
        kelvane::orders::PendingEntryOrder entry;
        entry.order_id = order_id;
        return entry;
    };
    auto exit_order = [](std::uint64_t order_id) {
        kelvane::orders::PendingExitOrder exit;
        exit.order_id = order_id;
        exit.method = kelvane::orders::ExitMethod::aggressive();
        return exit;
    };
    const Case cases[] = {
        {"nothing", [](Engine&) {}, nullptr},
        {"an adopted long", [](Engine& e) { e.adopt_open_position(Direction::Long, T0, 100.0, 0.5, 25.0); },
         "position=open pos_dir=long pos_size=0.50000 "
         "pending_entry=none pending_exit=none position_check_owed=false"},
        {"an entry out",
         [&](Engine& e) {
             e.strategy().state().kind = PositionState::Entering{{}, 100.0, 0.25, 99.75, T0, {}, Direction::Short};
             e.orders().pending_entry = entry_order(1001);
         },
         "position=entering pos_dir=short pos_size=0.25000 "
         "pending_entry=1001 pending_exit=none position_check_owed=false"},
        {"an exit out",
         [&](Engine& e) {
             e.adopt_open_position(Direction::Short, T0, 100.0, 0.75, 25.0);
             e.strategy().state().kind =
                 PositionState::Exiting{*e.strategy().state().open(), {ExitReason::stop_loss(), 0.75, 100.0, T0}};
             e.orders().pending_exit = exit_order(1002);
         },
         "position=exiting pos_dir=short pos_size=0.75000 "
         "pending_entry=none pending_exit=1002 position_check_owed=false"},
        {"an entry order alone",
         [&](Engine& e) { e.orders().pending_entry = entry_order(1003); },
         "position=no_position pos_dir=none pos_size=0.00000 "
         "pending_entry=1003 pending_exit=none position_check_owed=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->strategy().state().kind = PositionState::NoPosition{};
        engine->orders().pending_entry.reset();
        engine->orders().pending_exit.reset();
        c.leave(*engine);
        logs.clear();
        engine->log_run_end();
        const auto events = logs.events();
        if (c.fields == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, platform::log::Level::Warn);
        EXPECT_EQ(events[0].target, "kelvane::engine::dispatch");
        EXPECT_EQ(events[0].message, kLeftBehind);
        EXPECT_EQ(field_text(events[0]), c.fields);
    }
}

// The loop takes Stop with `queued` waiting in the event channel, and the run ends: the events the
// exchange has already acted on are applied, nothing reaches the exchange, and the WARN tells what
// is left. The engine is gone afterwards; its telemetry, its log and the fake tell what it did.
TEST_F(EngineTest, AStopAppliesWhatTheExchangeHasDoneAndSendsNothing) {
    using Side = kelvane::events::Side;
    struct Case {
        const char* name;
        std::function<std::vector<Event>(std::uint64_t ts)> leave;  // the run so far; what is queued at Stop
        std::size_t closed_trades;
        const char* logged;  // a message the stop's handling logs; null: none looked for
        const char* fields;  // of the run-end WARN; null: none logged
    };
    // An adopted long whose stop exit was answered filled (exchange order 502) while its fill is
    // still to come.
    auto exit_answered = [&](std::uint64_t ts) {
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.5", "99.5", 502)});
        dispatch(tick(ts));
        dispatch(trade(ts, 99.5, 0.1, Side::A, tid++));
        const auto& exit = engine->orders().pending_exit;
        EXPECT_TRUE(exit && exit->submitted);
        return exit ? exit->order_id : 0;
    };
    const Case cases[] = {
        {"an exit answered filled, its fill queued",
         [&](std::uint64_t ts) {
             const std::uint64_t order_id = exit_answered(ts);
             return std::vector<Event>{Event{OrderEvent{
                 OrderEvent::ExitFilled{502, 99.5, 0.5, ts + 1'000, kelvane::orders::order_cloid(order_id)}}}};
         },
         1, "equity updated: exit P&L applied", nullptr},
        {"a long, a flat account state queued",
         [&](std::uint64_t ts) {
             engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
             return std::vector<Event>{Event{Event::EquityUpdate{1000.0, ts + 1'000, 0.0, 0.0}}};
         },
         1, "reconciliation: force-closed local position (exchange has none)", nullptr},
        {"a long, a trade through its stop and a tick queued",
         [&](std::uint64_t ts) {
             engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
             return std::vector<Event>{trade(ts + 1'000, 99.0, 0.1, Side::A, tid++), tick(ts + 100'000)};
         },
         0, nullptr,
         "position=open pos_dir=long pos_size=0.50000 "
         "pending_entry=none pending_exit=none position_check_owed=false"},
        {"an exit fill of no order the engine knows queued",
         [&](std::uint64_t ts) {
             return std::vector<Event>{Event{OrderEvent{OrderEvent::ExitFilled{777, 99.0, 0.2, ts}}}};
         },
         0, "exit fill matches no pending exit — checking exchange position",
         "position=no_position pos_dir=none pos_size=0.00000 pending_entry=none pending_exit=none "
         "position_check_owed=true"},
        {"the account unread at start, the stream silent",
         [&](std::uint64_t) {
             engine->await_account_state();
             return std::vector<Event>{};
         },
         0, nullptr,
         "position=no_position pos_dir=none pos_size=0.00000 pending_entry=none pending_exit=none "
         "position_check_owed=true"},
        {"the account unread at start, a flat account state queued",
         [&](std::uint64_t ts) {
             engine->await_account_state();
             return std::vector<Event>{Event{Event::EquityUpdate{1000.0, ts, 0.0, 0.0}}};
         },
         0, "position check settled by the account stream", nullptr},
    };
    std::uint64_t ts = T0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_engine();
        auto queued = c.leave(ts += 60'000'000);
        (void)sent_telemetry();
        logs.clear();
        const Sent before = sent();

        auto [event_tx, event_rx] = rt::bounded<Event>(velmora_app::engine_task::kEventChannelCapacity);
        for (auto& event : queued) ASSERT_TRUE(event_tx.try_send(std::move(event)));
        auto [cmd_tx, cmd_rx] = rt::bounded<velmora_app::EngineCommand>(1);
        ASSERT_TRUE(cmd_tx.try_send(velmora_app::EngineCommand::stop()));
        EXPECT_EQ(rt::block_on(velmora_app::engine_task::engine_loop(std::move(engine), std::move(event_rx),
                                                                     std::move(cmd_rx))),
                  velmora_app::ShutdownReason::StopRequested);

        const Sent after = sent();
        EXPECT_EQ(after.orders, before.orders);
        EXPECT_EQ(after.cancels, before.cancels);
        EXPECT_EQ(after.account_queries, before.account_queries);
        EXPECT_EQ(closed_trades().size(), c.closed_trades);
        if (c.logged) {
            EXPECT_TRUE(logs.contains(c.logged));
        }
        std::vector<std::string> warns;  // the fields of each run-end WARN
        for (const auto& e : logs.events())
            if (e.message == kLeftBehind) warns.push_back(field_text(e));
        EXPECT_EQ(warns, c.fields ? std::vector<std::string>{c.fields} : std::vector<std::string>{});
    }
}

}  // namespace
