/*
 * Renders an entry's sizing record as debug text, field by field under the names of the struct;
 * the stream operator and the fmt formatter both go through the string form, so a change here
 * shows in each.
 */
#include "core/strategy/sizing.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::strategy {

void append_debug_text(std::string& out, const PositionParams& p) {
    events::DebugRecord(out, "PositionParams")
        .field("notional", p.notional)
        .field("size_btc", p.size_btc)
        .field("leverage_used", p.leverage_used)
        .field("stop_distance_bps", p.stop_distance_bps)
        .field("entry_fee", p.entry_fee)
        .field("exit_fee_taker", p.exit_fee_taker)
        .field("exit_fee_maker", p.exit_fee_maker)
        .field("stop_loss_amount", p.stop_loss_amount)
        .field("total_loss_on_stop", p.total_loss_on_stop)
        .field("breakeven_bps", p.breakeven_bps)
        .finish();
}

// Wraps the appending form, so the two cannot differ in their fields.
std::string debug_text(const PositionParams& params) {
    std::string out;
    append_debug_text(out, params);
    return out;
}

}  // namespace kelvane::strategy
