// The end of a run: what the engine still takes in once the user has stopped it, and the one WARN
// naming what it leaves behind.
//
// The loop, having taken Stop, hands over the fills and account states that were already queued
// (the exchange has done what they report), then asks for the log:
//
//   while (/* queued at Stop */) co_await engine.apply_at_stop(std::move(event));
//   engine.log_run_end();
//
// Nothing here reaches the exchange: a stop never waits on the network and never sends an order.
#include "core/engine/dispatch.hpp"

#include "platform/log.hpp"

#include <string>
#include <utility>

namespace kelvane::engine {

namespace log = platform::log;
using delta::Direction;
using platform::rt::Task;

Task<void> Engine::apply_at_stop(events::Event incoming) {
    if (!incoming.fill() && !incoming.equity_update()) co_return;
    // Orders are off for the rest of the engine's life: the drain below drops what the strategy
    // asks for, as in signal-only mode, and neither it nor anything else here sends a request.
    signal_only_ = true;
    stopping_ = true;
    metrics_.record(incoming);
    const events::Event& event = store_.keep(std::move(incoming));
    if (const auto* fill = event.fill()) take_fill(*fill);
    else co_await on_equity_update(*event.equity_update());
    // What a dispatch would ask of the exchange next is not asked: a position check the event made
    // owed stays owed (the run's end names it), and brackets a close left resting stay.
    co_await drain(now_);
}

void Engine::log_run_end() {
    if (!pending_rows_.empty())
        log::warn(kDispatchLogTarget, "the run ends before the exchange's record of the exit fills was read — "
                                      "the trade rows take the last trade",
                  {log::field("rows", pending_rows_.size())});
    while (!pending_rows_.empty()) finish_row_at_last_trade();
    const strategy::PositionState& state = strategy_.state();
    // A check still owed means the exchange's position is unknown: it may hold one.
    const bool check_owed = position_check_owed();
    if (state.is_no_position() && !orders_.pending_entry && !orders_.pending_exit && !orders_.pending_cancel &&
        !check_owed)
        return;
    // Direction and size as the heartbeat shows them.
    std::string_view pos_dir = "none";
    double pos_size = 0.0;
    auto dir_text = [](Direction d) -> std::string_view { return d == Direction::Flat ? "none" : delta::text(d); };
    if (const auto* e = state.entering()) {
        pos_dir = dir_text(e->direction);
        pos_size = e->size;
    } else if (const auto* o = state.open()) {
        pos_dir = dir_text(o->direction);
        pos_size = o->size_btc;
    } else if (const auto* x = state.exiting()) {
        pos_dir = dir_text(x->position.direction);
        pos_size = x->position.size_btc;
    }
    auto order_text = [](const auto& pending) {
        return pending ? std::to_string(pending->order_id) : std::string("none");
    };
    log::warn(kDispatchLogTarget,
              "engine stopped with a position or an order in flight — the exchange keeps the position; the next "
              "start adopts it",
              {log::field("position", strategy::text(state)), log::field("pos_dir", pos_dir),
               log::fixed("pos_size", pos_size, 5), log::field("pending_entry", order_text(orders_.pending_entry)),
               log::field("pending_exit", order_text(orders_.pending_exit)),
               log::field("position_check_owed", check_owed)});
}

}  // namespace kelvane::engine
