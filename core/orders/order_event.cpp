/*
 * Renders an OrderEvent as debug text: append_debug_text picks the record for the alternative held
 * and appends it to the caller's string, and debug_text does the same into a new one.
 */
#include "core/orders/order_event.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::orders {

void append_debug_text(std::string& out, const OrderEvent& event) {
    using events::DebugRecord;
    // out is held by reference, so text already in the caller's string stays in front of the
    // record.
    struct V {
        std::string& out;
        void operator()(const OrderEvent::EntryFilled& e) const {
            DebugRecord(out, "EntryFilled")
                .field("order_id", e.order_id)
                .field("fill_price", e.fill_price)
                .field("fill_size", e.fill_size)
                .field("timestamp", e.timestamp)
                .field_raw("direction", delta::debug_text(e.direction))
                .finish();
        }
        // An exit with an unpriced part prints like one without: fill_size covers the whole close,
        // while fill_price holds for the priced part only.
        void operator()(const OrderEvent::ExitFilled& e) const {
            DebugRecord(out, "ExitFilled")
                .field("order_id", e.order_id)
                .field("fill_price", e.fill_price)
                .field("fill_size", e.fill_size)
                .field("timestamp", e.timestamp)
                .finish();
        }
        void operator()(const OrderEvent::OrderCancelled& e) const {
            DebugRecord(out, "OrderCancelled")
                .field("order_id", e.order_id)
                .field_raw("reason", debug_text(e.reason))
                .finish();
        }
    };
    std::visit(V{out}, event.kind);
}

std::string debug_text(const OrderEvent& event) {
    std::string out;
    append_debug_text(out, event);
    return out;
}

}  // namespace kelvane::orders
