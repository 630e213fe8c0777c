/*
 * Forwards debug formatting of numbers and quoted text to the exchange JSON library, so its
 * headers stay out of `debug_text.hpp`.
 */
#include "core/events/debug_text.hpp"

#include "exchange/json/error.hpp"
#include "exchange/json/number.hpp"

namespace kelvane::events {

void append_debug_f64(std::string& out, double value) {
    quandrel::json::append_double(out, value, quandrel::json::FloatLayout::Json);
}

std::string debug_f64(double value) {
    std::string out;
    append_debug_f64(out, value);
    return out;
}

// The qualification matters: unqualified, the name would find this function and recurse.
void append_debug_quoted(std::string& out, std::string_view text) { quandrel::json::append_debug_quoted(out, text); }

}  // namespace kelvane::events
