// The engine control commands of the page: `start_bot`, `stop_bot`, `set_signal_only` and
// `get_status`. All four work on the engine slot of the application state and serialise through
// its lock: `start_bot` holds it for the whole engine start, `stop_bot` until the run's loop has
// ended (a start meanwhile waits, then starts a new run), `set_signal_only` across its send into
// the run's command channel, `get_status` only for a look.
//
//   auto error = co_await engine::start_bot(app, "BTC", 10.0);   // nullopt: started
//
// A run that fell back to signal-only for want of an approved trading key refuses to be switched
// to live trading: `set_signal_only(false)` answers why, and the run stays signal-only.
//
// A run whose loop task has ended (for example after a failure inside the engine) is not reported
// as running, and a new start replaces its handle; until then its handle stays in the slot and
// `stop_bot` takes it out. None of the commands writes a log line of its own.
#pragma once

#include "app/engine_task.hpp"
#include "app/state.hpp"
#include "platform/rt.hpp"
#include "platform/shell/app.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora_app::commands {
class Args;
}

namespace velmora_app::commands::engine {

// The result of get_status; keys in this order.
struct BotStatus {
    bool running = false;
    bool signal_only = false;
    std::string coin;
    std::uint64_t uptime_secs = 0;

    friend bool operator==(const BotStatus&, const BotStatus&) = default;
};
std::string to_json(const BotStatus& status);

// The engine start that start_bot runs (the program's is engine_task::start_engine).
using EngineStarter = std::function<platform::rt::Task<quandrel::Fallible<engine_task::EngineRun>>(
    std::string coin, double max_leverage, std::shared_ptr<Database> db)>;

// The leverage as the refusal shows it: plain decimal notation, no exponent, no ".0".
std::string leverage_text(double max_leverage);

// The command bodies. Each gives its one error text, or nothing on success.
platform::rt::Task<std::optional<std::string>> start_bot(platform::shell::AppHandle app, std::string coin,
                                                         double max_leverage,
                                                         EngineStarter start = engine_task::start_engine);
platform::rt::Task<std::optional<std::string>> stop_bot(AppState& state);
platform::rt::Task<std::optional<std::string>> set_signal_only(AppState& state, bool enabled);
platform::rt::Task<BotStatus> get_status(AppState& state);

// The entries of the command table: decode the arguments, run the body as its own task, answer.
void start_bot_call(const platform::shell::Invocation& call, const Args& args);
void stop_bot_call(const platform::shell::Invocation& call, const Args& args);
void set_signal_only_call(const platform::shell::Invocation& call, const Args& args);
void get_status_call(const platform::shell::Invocation& call, const Args& args);

}  // namespace velmora_app::commands::engine
