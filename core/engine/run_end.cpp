// The end of a run: the one WARN naming what the engine leaves behind, logged by the loop before
// it releases the engine:
//
//   engine.log_run_end();
#include "core/engine/dispatch.hpp"

#include "platform/log.hpp"

#include <string>
#include <utility>

namespace kelvane::engine {

namespace log = platform::log;
using delta::Direction;

namespace {

log::Field fixed(std::string_view name, double value, int decimals) {
    return log::Field{std::string(name), fmt::format("{:.{}f}", value, decimals)};
}

}  // namespace

void Engine::log_run_end() const {
    const strategy::PositionState& state = strategy_.state();
    if (state.is_no_position() && !orders_.pending_entry && !orders_.pending_exit && !orders_.pending_cancel) return;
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
               fixed("pos_size", pos_size, 5), log::field("pending_entry", order_text(orders_.pending_entry)),
               log::field("pending_exit", order_text(orders_.pending_exit))});
}

}  // namespace kelvane::engine
