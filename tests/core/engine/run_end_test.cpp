// What the engine logs at the end of a run: one WARN naming the position and the orders in flight
// it leaves, nothing when it leaves none.
#include "tests/core/engine/engine_fixture.hpp"

#include <functional>

namespace {

using namespace engine_fixture;
using kelvane::strategy::PositionState;

constexpr const char* kLeftBehind =
    "engine stopped with a position or an order in flight — the exchange keeps the position; the next start adopts it";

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
         "position=open pos_dir=long pos_size=0.50000 pending_entry=none pending_exit=none"},
        {"an entry out",
         [&](Engine& e) {
             e.strategy().state().kind = PositionState::Entering{{}, 100.0, 0.25, 99.75, T0, {}, Direction::Short};
             e.orders().pending_entry = entry_order(1001);
         },
         "position=entering pos_dir=short pos_size=0.25000 pending_entry=1001 pending_exit=none"},
        {"an exit out",
         [&](Engine& e) {
             e.adopt_open_position(Direction::Short, T0, 100.0, 0.75, 25.0);
             e.strategy().state().kind =
                 PositionState::Exiting{*e.strategy().state().open(), {ExitReason::stop_loss(), 0.75, 100.0, T0}};
             e.orders().pending_exit = exit_order(1002);
         },
         "position=exiting pos_dir=short pos_size=0.75000 pending_entry=none pending_exit=1002"},
        {"an entry order alone",
         [&](Engine& e) { e.orders().pending_entry = entry_order(1003); },
         "position=no_position pos_dir=none pos_size=0.00000 pending_entry=1003 pending_exit=none"},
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
        std::string fields;
        for (const auto& f : events[0].fields) fields += (fields.empty() ? "" : " ") + f.name + "=" + f.value;
        EXPECT_EQ(fields, c.fields);
    }
}

}  // namespace
