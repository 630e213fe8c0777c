#include "app/commands/engine.hpp"

#include "app/commands/args.hpp"
#include "app/wallet.hpp"
#include "exchange/json/number.hpp"
#include "exchange/json/writer.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace velmora_app::commands::engine {

using platform::rt::Task;
using platform::shell::AppHandle;
using platform::shell::Invocation;

namespace {

// Answers the call with null or with the body's error text.
void settle(const Invocation& call, const std::optional<std::string>& error) {
    if (error) call.responder.reject(*error);
    else call.responder.resolve_json("null");
}

Task<void> answer_start(Invocation call, std::string coin, double max_leverage) {
    settle(call, co_await start_bot(call.app, std::move(coin), max_leverage));
}

Task<void> answer_stop(Invocation call) { settle(call, co_await stop_bot(*call.app.state<AppState>())); }

Task<void> answer_signal_only(Invocation call, bool enabled) {
    settle(call, co_await set_signal_only(*call.app.state<AppState>(), enabled));
}

Task<void> answer_status(Invocation call) {
    call.responder.resolve_json(to_json(co_await get_status(*call.app.state<AppState>())));
}

}  // namespace

std::string to_json(const BotStatus& status) {
    quandrel::json::Writer w;
    w.begin_object();
    w.key("running");
    w.boolean(status.running);
    w.key("signal_only");
    w.boolean(status.signal_only);
    w.key("coin");
    w.string(status.coin);
    w.key("uptime_secs");
    w.unsigned_integer(status.uptime_secs);
    w.end_object();
    return std::move(w).take();
}

std::string leverage_text(double max_leverage) {
    return quandrel::json::format_double(max_leverage, quandrel::json::FloatLayout::Plain);
}

Task<std::optional<std::string>> start_bot(AppHandle app, std::string coin, double max_leverage, EngineStarter start) {
    auto state = app.state<AppState>();
    if (auto master = wallet::load_master_address(*state->db); !master) {
        co_return fmt::format("no wallet configured: {}", master.error());
    }
    // NaN fails both comparisons.
    if (!(max_leverage >= 1.0 && max_leverage <= 200.0)) {
        co_return fmt::format("invalid leverage: {} (must be 1-200)", leverage_text(max_leverage));
    }
    auto slot = co_await state->engine.lock();
    // A run whose loop task has ended is over: its handle is replaced below.
    if (*slot && (*slot)->loop_alive()) co_return std::string("engine is already running");
    auto started = co_await start(std::move(coin), max_leverage, state->db);
    if (!started) co_return fmt::format("failed to start engine: {}", started.error());
    engine_task::EngineRun run = std::move(started).value();
    const std::uint64_t run_id = run.handle.run_id;
    *slot = std::move(run.handle);
    // Started while the slot is still locked: the watcher's check waits for this start to finish.
    platform::rt::spawn(engine_task::watch_engine_exit(app, std::move(run.loop), run_id));
    co_return std::nullopt;
}

Task<std::optional<std::string>> stop_bot(AppState& state) {
    auto slot = co_await state.engine.lock();
    std::optional<EngineHandle> handle = std::exchange(*slot, std::nullopt);
    if (!handle) co_return std::string("engine is not running");
    // A loop that has already ended refuses the send: that is no error.
    (void)co_await handle->cmd_tx.send(EngineCommand::stop());
    const platform::rt::JoinHandle<ShutdownReason> loop = handle->loop;
    handle.reset();  // closes the command channel behind the queued Stop
    // The slot stays locked until the loop has ended (its dispatch in flight answered or timed
    // out, the engine released), however it ends: a start meanwhile waits for this run's end.
    (void)co_await loop.wait();
    co_return std::nullopt;
}

Task<std::optional<std::string>> set_signal_only(AppState& state, bool enabled) {
    auto slot = co_await state.engine.lock();
    if (!*slot) co_return std::string("engine is not running");
    // A run without an approved trading key stays signal-only: nothing is sent to its loop.
    if (!enabled && (*slot)->live_refusal) co_return *(*slot)->live_refusal;
    if (!co_await (*slot)->cmd_tx.send(EngineCommand::set_signal_only(enabled))) {
        co_return std::string("engine channel closed");
    }
    (*slot)->signal_only = enabled;
    co_return std::nullopt;
}

Task<BotStatus> get_status(AppState& state) {
    auto slot = co_await state.engine.lock();
    const EngineHandle* handle = slot->has_value() ? &**slot : nullptr;
    if (handle == nullptr || !handle->loop_alive()) co_return BotStatus{};
    const auto uptime = std::chrono::steady_clock::now() - handle->started_at;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
    co_return BotStatus{true, handle->signal_only, handle->coin, secs > 0 ? static_cast<std::uint64_t>(secs) : 0};
}

void start_bot_call(const Invocation& call, const Args& args) {
    std::string coin = args.text("coin");
    const double max_leverage = args.f64("maxLeverage");
    platform::rt::spawn(answer_start(call, std::move(coin), max_leverage));
}

void stop_bot_call(const Invocation& call, const Args&) { platform::rt::spawn(answer_stop(call)); }

void set_signal_only_call(const Invocation& call, const Args& args) {
    platform::rt::spawn(answer_signal_only(call, args.boolean("enabled")));
}

void get_status_call(const Invocation& call, const Args&) { platform::rt::spawn(answer_status(call)); }

}  // namespace velmora_app::commands::engine
