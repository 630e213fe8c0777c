// The handle of one engine run, kept in the engine slot of the application state while the run is
// the current one, and the commands it carries to the run's engine loop.
//
// The handle holds the only sender of the run's command channel: dropping it closes the channel,
// and the loop then ends once the queued commands are taken. It is never copied or shared;
// `stop_bot` takes it out of the slot, the other commands read it under the slot's lock:
//
//   auto slot = co_await state.engine.lock();
//   if (*slot && (*slot)->loop_alive()) co_await (*slot)->cmd_tx.send(EngineCommand::stop());
//
// Besides the run's own fields it carries a run number (how the run's exit watcher recognises its
// own handle without holding the command channel open) and a view of the loop task that tells
// whether the loop has ended and lets `stop_bot` wait for its end.
#pragma once

#include "core/telemetry/snapshot.hpp"
#include "platform/rt.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora_app {

// A message to the engine loop.
struct EngineCommand {
    struct SetSignalOnly {
        bool enabled = false;
    };
    struct Stop {};
    std::variant<SetSignalOnly, Stop> kind;

    static EngineCommand set_signal_only(bool enabled) { return EngineCommand{SetSignalOnly{enabled}}; }
    static EngineCommand stop() { return EngineCommand{Stop{}}; }
};

// Why a run's loop ended: the result of its task.
enum class ShutdownReason {
    StopRequested,  // the loop received Stop
    ChannelClosed,  // the command channel or the event channel was found closed
};

// Capacity of a run's command channel.
inline constexpr std::size_t kCommandChannelCapacity = 16;

using SnapshotReceiver = platform::rt::WatchReceiver<kelvane::telemetry::IndicatorSnapshot>;

struct EngineHandle {
    EngineHandle(std::uint64_t run_id, platform::rt::Sender<EngineCommand> cmd_tx, SnapshotReceiver snapshot_rx,
                 std::string coin, std::chrono::steady_clock::time_point started_at)
        : cmd_tx(std::move(cmd_tx)),
          snapshot_rx(std::move(snapshot_rx)),
          coin(std::move(coin)),
          started_at(started_at),
          run_id(run_id) {}
    EngineHandle(EngineHandle&&) = default;
    EngineHandle& operator=(EngineHandle&&) = default;
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;

    // Whether the run's loop task is still going: false once it has ended, normally or not
    // (also before its exit watcher has emptied the slot). A handle without a loop task counts as
    // alive.
    bool loop_alive() const { return !loop.valid() || !loop.is_finished(); }

    platform::rt::Sender<EngineCommand> cmd_tx;        // the only sender of the run's command channel
    SnapshotReceiver snapshot_rx;                      // the engine's published snapshot
    std::string coin;                                  // as start_bot received it
    std::chrono::steady_clock::time_point started_at;  // the uptime counts from here
    bool signal_only = false;                          // as last confirmed by set_signal_only
    // Set for a run that must stay signal-only (it has no approved trading key): why, as the
    // answer to a request to trade live.
    std::optional<std::string> live_refusal;
    std::uint64_t run_id = 0;                          // unique per run in this process
    // The run's loop task, only to ask whether it has ended and for stop_bot to wait for its end;
    // its result goes to the exit watcher.
    platform::rt::JoinHandle<ShutdownReason> loop;
};

}  // namespace velmora_app
