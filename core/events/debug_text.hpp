// The debug text of the engine's records, as log fields and telemetry reasons print them.
//
// A variant without fields prints its name alone ("EntryTimeout", "Long"); a record or a variant
// with fields prints its name, " { ", each field as "name: value" separated by ", ", then " }":
//
//   std::string out;
//   DebugRecord(out, "ExitFilled").field("order_id", 7).field("fill_price", 100.5).finish();
//   // ExitFilled { order_id: 7, fill_price: 100.5 }
//
// An f64 prints in its shortest round-trip form with ".0" added to whole numbers ("1.0", "0.01",
// "NaN", "inf"); a text prints quoted with escapes; an optional prints "Some(value)" or "None";
// nested records print the same way through `field_raw` with their own text.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::events {

// Appends the debug form of an f64.
void append_debug_f64(std::string& out, double value);
std::string debug_f64(double value);

// Appends `text` as a double-quoted literal with the debug escapes.
void append_debug_quoted(std::string& out, std::string_view text);

// Builds one record's text into `out`. Call `finish` once after the last field.
class DebugRecord {
public:
    DebugRecord(std::string& out, std::string_view name) : out_(out) { out_ += name; }

    DebugRecord& field(std::string_view name, double value) {
        begin(name);
        append_debug_f64(out_, value);
        return *this;
    }
    DebugRecord& field(std::string_view name, bool value) {
        begin(name);
        out_ += value ? "true" : "false";
        return *this;
    }
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    DebugRecord& field(std::string_view name, I value) {
        begin(name);
        out_ += std::to_string(value);
        return *this;
    }
    // A text value, printed quoted.
    DebugRecord& field_text(std::string_view name, std::string_view value) {
        begin(name);
        append_debug_quoted(out_, value);
        return *this;
    }
    // A value already in its debug form (an enumeration's name, a nested record).
    DebugRecord& field_raw(std::string_view name, std::string_view value) {
        begin(name);
        out_ += value;
        return *this;
    }
    // An optional value already in its debug form, or none.
    DebugRecord& field_optional_raw(std::string_view name, const std::optional<std::string>& value) {
        begin(name);
        if (value) {
            out_ += "Some(";
            out_ += *value;
            out_ += ')';
        } else {
            out_ += "None";
        }
        return *this;
    }

    void finish() {
        if (any_) out_ += " }";
    }

private:
    void begin(std::string_view name) {
        out_ += any_ ? ", " : " { ";
        any_ = true;
        out_ += name;
        out_ += ": ";
    }

    std::string& out_;
    bool any_ = false;
};

}  // namespace kelvane::events
