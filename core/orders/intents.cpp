/*
 * Turns ExitReason, ExitMethod and OrderIntent values into debug text. Each append_debug_text
 * visits the variant in kind and writes one DebugRecord to the end of the caller's string, and the
 * matching debug_text runs it on an empty string. The OrderIntent form nests the other two: an
 * Exit holds a reason and a method, which are rendered first and then inserted as fields. No state
 * is kept between calls.
 */
#include "core/orders/intents.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::orders {

using events::DebugRecord;

void append_debug_text(std::string& out, const ExitReason& reason) {
    // The visitor needs an overload for every alternative in kind; std::visit does not compile if
    // one is missing, so a reason added to the variant has to be given its text here. out is a
    // reference, which is why the const operators can still append to it.
    struct V {
        std::string& out;
        void operator()(const ExitReason::StopLoss&) const { DebugRecord(out, "StopLoss").finish(); }
        void operator()(const ExitReason::TrailingStopHit& r) const {
            DebugRecord(out, "TrailingStopHit").field("favorable_bps", r.favorable_bps).finish();
        }
        void operator()(const ExitReason::SignalDeterioration& r) const {
            DebugRecord(out, "SignalDeterioration")
                .field("favorable_bps", r.favorable_bps)
                .field("velocity", r.velocity)
                .finish();
        }
        void operator()(const ExitReason::TakeProfit& r) const {
            DebugRecord(out, "TakeProfit").field("favorable_bps", r.favorable_bps).finish();
        }
    };
    std::visit(V{out}, reason.kind);
}

std::string debug_text(const ExitReason& reason) {
    std::string out;
    append_debug_text(out, reason);
    return out;
}

void append_debug_text(std::string& out, const ExitMethod& method) {
    struct V {
        std::string& out;
        void operator()(const ExitMethod::Aggressive&) const { DebugRecord(out, "Aggressive").finish(); }
        void operator()(const ExitMethod::StopMarket& m) const {
            DebugRecord(out, "StopMarket").field("trigger_price", m.trigger_price).finish();
        }
    };
    std::visit(V{out}, method.kind);
}

std::string debug_text(const ExitMethod& method) {
    std::string out;
    append_debug_text(out, method);
    return out;
}

void append_debug_text(std::string& out, const OrderIntent& intent) {
    struct V {
        std::string& out;
        // Fields are written in the order of the calls, so moving a call changes the printed text.
        // Nested values go through field_raw because their own debug_text has already rendered
        // them.
        void operator()(const OrderIntent::Enter& e) const {
            DebugRecord(out, "Enter")
                .field_raw("direction", delta::debug_text(e.direction))
                .field("price", e.price)
                .field("size", e.size)
                .field("stop_price", e.stop_price)
                .field_raw("params", strategy::debug_text(e.params))
                .field_raw("signal_snapshot", strategy::debug_text(e.signal_snapshot))
                .field_raw("order_type", debug_text(e.order_type))
                .finish();
        }
        void operator()(const OrderIntent::Exit& e) const {
            // An exit of 0.01 for a trailing stop at 12.5 bps, sent aggressively, gives Exit {
            // reason: TrailingStopHit { favorable_bps: 12.5 }, method: Aggressive, size_btc: 0.01
            // }.
            DebugRecord(out, "Exit")
                .field_raw("reason", debug_text(e.reason))
                .field_raw("method", debug_text(e.method))
                .field("size_btc", e.size_btc)
                .finish();
        }
        void operator()(const OrderIntent::CancelPending&) const { DebugRecord(out, "CancelPending").finish(); }
        void operator()(const OrderIntent::UpdateRestingExit& e) const {
            DebugRecord(out, "UpdateRestingExit").field("new_price", e.new_price).finish();
        }
        void operator()(const OrderIntent::PlaceTakeProfit& e) const {
            DebugRecord(out, "PlaceTakeProfit").field("price", e.price).field("size_btc", e.size_btc).finish();
        }
        void operator()(const OrderIntent::UpdateTakeProfit& e) const {
            DebugRecord(out, "UpdateTakeProfit").field("new_price", e.new_price).finish();
        }
    };
    std::visit(V{out}, intent.kind);
}

std::string debug_text(const OrderIntent& intent) {
    std::string out;
    append_debug_text(out, intent);
    return out;
}

}  // namespace kelvane::orders
