/*
 * Gives market-data events a common time accessor and a debug text. Both dispatch on the variant
 * with `std::visit`, so a new alternative must be handled in each before the code compiles. The
 * `debug_text` functions only wrap the appending overloads, which lets nested events write into
 * one string.
 */
#include "core/events/external_event.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::events {

std::uint64_t ExternalEvent::timestamp() const {
    // Every alternative needs a `timestamp` of the same type, because `std::visit` requires one
    // return type for all of them.
    return std::visit([](const auto& e) { return e.timestamp; }, kind);
}

void append_debug_text(std::string& out, const ExternalEvent::Trade& t) {
    // `field_optional_raw` adds only "Some(" and ")", so the quotes must already be in the text. A
    // present wallet prints as Some("0x..."), a missing one as None.
    std::optional<std::string> wallet;
    if (t.wallet) {
        wallet.emplace();
        append_debug_quoted(*wallet, t.wallet->view());
    }
    DebugRecord(out, "Trade")
        .field_optional_raw("wallet", wallet)
        .field("timestamp", t.timestamp)
        .field("price", t.price)
        .field("size", t.size)
        .field("tid", t.tid)
        .field_raw("side", quandrel::hypercore::types::wire_name(t.side))
        .field("is_liquidation", t.is_liquidation)
        .finish();
}

void append_debug_text(std::string& out, const ExternalEvent& event) {
    struct V {
        std::string& out;
        void operator()(const ExternalEvent::Trade& t) const { append_debug_text(out, t); }
        void operator()(const ExternalEvent::Book& b) const {
            // The snapshot writes its own record name, giving "Book(BookEvent { ... })".
            out += "Book(";
            append_debug_text(out, b);
            out += ')';
        }
        void operator()(const ExternalEvent::Bbo& b) const {
            DebugRecord(out, "Bbo").field("timestamp", b.timestamp).field("bid", b.bid).field("ask", b.ask).finish();
        }
        void operator()(const ExternalEvent::AssetContext& c) const {
            DebugRecord(out, "AssetContext")
                .field("timestamp", c.timestamp)
                .field("open_interest", c.open_interest)
                .field("funding", c.funding)
                .finish();
        }
        void operator()(const ExternalEvent::Candle& c) const {
            DebugRecord(out, "Candle")
                .field("timestamp", c.timestamp)
                .field("close", c.close)
                .field_raw("interval", debug_text(c.interval))
                .finish();
        }
    };
    std::visit(V{out}, event.kind);
}

std::string debug_text(const ExternalEvent::Trade& trade) {
    std::string out;
    append_debug_text(out, trade);
    return out;
}

std::string debug_text(const ExternalEvent& event) {
    std::string out;
    append_debug_text(out, event);
    return out;
}

}  // namespace kelvane::events
