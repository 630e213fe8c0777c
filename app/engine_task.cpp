/*
 * Supplies the non-template parts of a run: its configuration, its number, and the watcher that
 * uses that number to clear only its own run's slot.
 */
#include "app/engine_task.hpp"

#include "app/state.hpp"
#include "core/engine/dispatch.hpp"
#include "exchange/json/number.hpp"

#include <atomic>

namespace velmora_app::engine_task {

// The loop runs the trading engine itself.
static_assert(LoopEngine<kelvane::engine::Engine>);

namespace {

platform::log::Field float_field(std::string_view name, double value) {
    return platform::log::Field{std::string(name), quandrel::json::format_double(value)};
}

}  // namespace

kelvane::config::EngineConfig engine_config(double max_leverage) {
    kelvane::config::EngineConfig config(max_leverage);
    // The fields are read back from the built config, so the log shows the distances the run will
    // use.
    platform::log::info(kLogTarget, "derived exit config from leverage",
                        {float_field("max_leverage", config.max_leverage), float_field("stop_bps", config.stop_bps),
                         float_field("tp_bps", config.tp_bps), float_field("trend_stop_bps", config.trend_stop_bps)});
    return config;
}

std::uint64_t next_run_id() {
    // Relaxed order suffices: the atomic add alone makes numbers distinct, and no other data is
    // published through it.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

platform::rt::Task<void> watch_engine_exit(platform::shell::AppHandle app,
                                           platform::rt::JoinHandle<ShutdownReason> loop, std::uint64_t run_id) {
    const auto ended = co_await loop.join();
    if (!ended) co_return;  // a dead run's handle stays until stop_bot takes it
    auto state = app.state<AppState>();
    auto slot = co_await state->engine.lock();
    // The slot may have changed before the lock was granted: if run 1 ended and run 2 now sits
    // here, 2 != 1 keeps it. Emptiness is tested first, since an empty slot has no run_id to read.
    if (*slot && (*slot)->run_id == run_id) slot->reset();
}

}  // namespace velmora_app::engine_task
