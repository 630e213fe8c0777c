/*
 * Renders order-book snapshots as debug text. The book overload builds each side's list as a
 * finished string and passes it through `field_raw`, so the list is not quoted.
 */
#include "core/events/book_event.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::events {

void append_debug_text(std::string& out, const PriceLevel& level) {
    DebugRecord(out, "PriceLevel").field("price", level.price).field("size", level.size).field("orders", level.orders).finish();
}

namespace {
// An empty side gives "[]". The separator goes before each level but the first, so none trails the
// last.
std::string levels_text(const std::vector<PriceLevel>& levels) {
    std::string out = "[";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i) out += ", ";
        append_debug_text(out, levels[i]);
    }
    return out + "]";
}
}  // namespace

void append_debug_text(std::string& out, const BookEvent& book) {
    DebugRecord(out, "BookEvent")
        .field_raw("bids", levels_text(book.bids))
        .field_raw("asks", levels_text(book.asks))
        .field("timestamp", book.timestamp)
        .finish();
}

std::string debug_text(const BookEvent& book) {
    std::string out;
    append_debug_text(out, book);
    return out;
}

}  // namespace kelvane::events
