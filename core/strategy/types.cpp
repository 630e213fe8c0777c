/*
 * Renders an entry's signal snapshot as text; the string form delegates to the appending form, so
 * the two cannot differ.
 */
#include "core/strategy/types.hpp"

#include "core/events/debug_text.hpp"

namespace kelvane::strategy {

namespace {

template <class E>
std::optional<std::string> debug_of(const std::optional<E>& v) {
    // An absent value stays absent here, leaving the record writer to print it as `None` instead
    // of an empty text.
    if (!v) return std::nullopt;
    return std::string(engine::setups::debug_text(*v));
}

}  // namespace

void append_debug_text(std::string& out, const SignalSnapshot& s) {
    events::DebugRecord(out, "SignalSnapshot")
        .field_raw("direction", delta::debug_text(s.direction))
        .field_optional_raw("pattern", debug_of(s.pattern))
        .field_optional_raw("confidence", debug_of(s.confidence))
        .finish();
}

std::string debug_text(const SignalSnapshot& snapshot) {
    std::string out;
    append_debug_text(out, snapshot);
    return out;
}

}  // namespace kelvane::strategy
