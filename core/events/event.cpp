/*
 * Renders an engine event as debug text by visiting its variant. Wrapped payloads go to their own
 * `append_debug_text`, while Tick and EquityUpdate are written field by field here. Everything
 * appends to the caller's string, keeping what it already holds.
 */
#include "core/events/event.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::events {

void append_debug_text(std::string& out, const Event& event) {
    struct V {
        std::string& out;
        void operator()(const Event::External& e) const {
            // The payload prints its own variant name inside the parentheses, so a tick-free trade
            // event reads "External(Trade { ... })".
            out += "External(";
            append_debug_text(out, e);
            out += ')';
        }
        void operator()(const Event::Tick& t) const { DebugRecord(out, "Tick").field("timestamp", t.timestamp).finish(); }
        void operator()(const Event::Fill& f) const {
            out += "Fill(";
            orders::append_debug_text(out, f);
            out += ')';
        }
        void operator()(const Event::EquityUpdate& u) const {
            DebugRecord(out, "EquityUpdate")
                .field("equity", u.equity)
                .field("timestamp", u.timestamp)
                .field("szi", u.szi)
                .field("entry_px", u.entry_px)
                .field("leverage", u.leverage)
                .finish();
        }
    };
    std::visit(V{out}, event.kind);
}

std::string debug_text(const Event& event) {
    std::string out;
    append_debug_text(out, event);
    return out;
}

}  // namespace kelvane::events
