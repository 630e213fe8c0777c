// One engine run on the back end: its configuration, the loop task that owns the engine, and the
// exit watcher that empties the engine slot once the loop has ended.
//
// The engine loop takes the run's events one at a time from the event channel and awaits the
// engine's dispatch for each, and takes the page's commands from the command channel of the run's
// `EngineHandle`; it ends on `Stop` or when either channel is closed:
//
//   auto run = engine_task::launch(std::move(engine), std::move(event_rx), std::move(snapshot_rx), coin);
//   *slot = std::move(run.handle);
//   platform::rt::spawn(engine_task::watch_engine_exit(app, std::move(run.loop), run_id));
//
// The loop never takes the engine slot's lock; the watcher takes it only for its check.
#pragma once

#include "app/db.hpp"
#include "app/engine_handle.hpp"
#include "core/config/engine_config.hpp"
#include "core/events/event.hpp"
#include "exchange/fallible.hpp"
#include "platform/log.hpp"
#include "platform/rt.hpp"
#include "platform/shell/app.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmora_app::engine_task {

inline constexpr std::string_view kLogTarget = "velmora_app::engine_task";

// Capacity of a run's event channel: the back-pressure of the whole run.
inline constexpr std::size_t kEventChannelCapacity = 1024;

// The order manager's entry timeout: an entry the exchange has not completed this long after its
// submission counts as timed out.
inline constexpr std::uint64_t kEntryTimeoutUs = 30'000'000;

// The engine configuration of a run with maximum leverage `max_leverage` (already checked to lie
// in 1..=200): every default, with the stop, take-profit and trend-stop distances derived from
// the leverage. Logs "derived exit config from leverage".
kelvane::config::EngineConfig engine_config(double max_leverage);

// What the loop needs of an engine: an awaitable dispatch of one event, the application of an
// event queued at Stop (orders off, nothing asked of the exchange), the signal-only switch, the
// metrics tracker's last report and the log of what the run leaves behind.
template <class E>
concept LoopEngine = requires(E& engine, kelvane::events::Event event, bool flag) {
    { engine.dispatch(std::move(event)) } -> std::same_as<platform::rt::Task<void>>;
    { engine.apply_at_stop(std::move(event)) } -> std::same_as<platform::rt::Task<void>>;
    engine.set_signal_only(flag);
    engine.metrics().final_report();
    engine.log_run_end();
};

// The loop of one run. Owns the engine for the whole run; returns why it ended. A command queued
// while a dispatch is under way is taken before any further event, so nothing is dispatched after
// a Stop. At Stop the fills and account states already queued are handed to the engine's
// `apply_at_stop` in their order (the exchange has done what they report); queued market data and
// ticks are dropped, never dispatched, and so is whatever is queued when the loop ends otherwise.
// On the way out, after the final report, the engine logs the position and the orders in flight
// it leaves; then the loop releases, in this order, the command receiver, the event receiver and
// the engine, which closes the event channel (the ingestion tasks end) and drops the engine's
// snapshot and telemetry senders. The task ends only after all that: whoever waits for it
// (stop_bot) knows the engine is gone.
template <LoopEngine E>
platform::rt::Task<ShutdownReason> engine_loop(std::unique_ptr<E> engine,
                                               platform::rt::Receiver<kelvane::events::Event> event_rx,
                                               platform::rt::Receiver<EngineCommand> cmd_rx) {
    ShutdownReason reason = ShutdownReason::ChannelClosed;
    for (;;) {
        // Commands first: they come at a person's pace, so events never starve, and a Stop sent
        // while a dispatch waits for the exchange ends the loop right after that dispatch.
        auto next = co_await platform::rt::select_biased(cmd_rx, event_rx);
        if (next.index() == 1) {
            auto& event = std::get<1>(next);
            if (!event) {
                platform::log::info(kLogTarget, "event channel closed, shutting down engine");
                reason = ShutdownReason::ChannelClosed;
                break;
            }
            co_await engine->dispatch(std::move(*event));
            continue;
        }
        auto& command = std::get<0>(next);
        if (!command) {
            platform::log::info(kLogTarget, "command channel closed, shutting down engine");
            reason = ShutdownReason::ChannelClosed;
            break;
        }
        if (const auto* set = std::get_if<EngineCommand::SetSignalOnly>(&command->kind)) {
            engine->set_signal_only(set->enabled);
            continue;
        }
        platform::log::info(kLogTarget, "stop command received");
        reason = ShutdownReason::StopRequested;
        break;
    }
    if (reason == ShutdownReason::StopRequested) {
        // Only what was queued when Stop was taken: the ingestion tasks may still be sending.
        for (std::size_t queued = event_rx.size(); queued > 0; --queued) {
            auto event = event_rx.try_recv();
            if (!event) break;
            if (event->fill() || event->equity_update()) co_await engine->apply_at_stop(std::move(*event));
        }
    }
    engine->metrics().final_report();
    engine->log_run_end();
    platform::log::info(kLogTarget, "engine shut down cleanly");
    { auto released = std::move(cmd_rx); }
    { auto released = std::move(event_rx); }
    engine.reset();
    co_return reason;
}

// A new run number, unique in this process.
std::uint64_t next_run_id();

// A run as the engine start hands it to start_bot: the handle for the slot and the loop task.
struct EngineRun {
    EngineHandle handle;
    platform::rt::JoinHandle<ShutdownReason> loop;
};

// Starts the loop of a new run on the global runtime: creates the command channel, takes the start
// instant, builds the handle (signal-only off) with a receiver of the engine's snapshot watch, and
// spawns `engine_loop` with the engine, the event receiver and the command receiver (on `executor`:
// the global runtime's unless a test runs the run on a runtime of its own).
template <LoopEngine E>
EngineRun launch(std::unique_ptr<E> engine, platform::rt::Receiver<kelvane::events::Event> event_rx,
                 SnapshotReceiver snapshot_rx, std::string coin,
                 platform::rt::Executor executor = platform::rt::Runtime::global().executor()) {
    auto [cmd_tx, cmd_rx] = platform::rt::bounded<EngineCommand>(kCommandChannelCapacity);
    const auto started_at = std::chrono::steady_clock::now();
    EngineHandle handle(next_run_id(), std::move(cmd_tx), std::move(snapshot_rx), std::move(coin), started_at);
    auto loop = platform::rt::spawn(executor, engine_loop(std::move(engine), std::move(event_rx), std::move(cmd_rx)));
    handle.loop = loop;
    return EngineRun{std::move(handle), std::move(loop)};
}

// The engine start of a run: builds the engine for `coin` at `max_leverage`, its ingestion and
// telemetry, and launches its loop. Fails with the cause as its message.
platform::rt::Task<quandrel::Fallible<EngineRun>> start_engine(std::string coin, double max_leverage,
                                                                std::shared_ptr<Database> db);

// Waits for the loop task of run `run_id` to end. After a normal end (whatever the reason) it
// empties the engine slot when the slot still holds that run's handle; a later run's handle stays.
// After an abnormal end it leaves the slot alone: the dead run's handle stays until stop_bot. Logs
// nothing. It takes the slot's lock only after the loop has ended, so a stop_bot holding the lock
// while it waits for that same end never waits on the watcher.
platform::rt::Task<void> watch_engine_exit(platform::shell::AppHandle app,
                                           platform::rt::JoinHandle<ShutdownReason> loop, std::uint64_t run_id);

}  // namespace velmora_app::engine_task
