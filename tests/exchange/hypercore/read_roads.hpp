// Reading one record from its JSON text both ways the server decoder does: straight from the text
// and from a buffered copy of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "exchange/decimal/decimal.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/value.hpp"

namespace roads {

// "ok", or the error message without its position.
template <class T>
std::string from_text(std::string_view text) {
    auto r = quandrel::json::from_text<T>(text);
    return r.ok() ? "ok" : r.error().message;
}

template <class T>
std::string from_buffered(std::string_view text) {
    auto v = quandrel::json::Value::parse(text);
    if (!v.ok()) return "parse: " + v.error().message;
    auto r = quandrel::json::from_value<T>(*v);
    return r.ok() ? "ok" : r.error().message;
}

// The record read from the text; the test fails on an error.
template <class T>
T read(std::string_view text) {
    auto r = quandrel::json::from_text<T>(text);
    if (!r.ok()) ADD_FAILURE() << text << ": " << r.error().to_string();
    return r.ok() ? std::move(r).value() : T{};
}

// The record read from a buffered copy of the text.
template <class T>
T read_buffered(std::string_view text) {
    auto v = quandrel::json::Value::parse(text);
    if (!v.ok()) {
        ADD_FAILURE() << text << ": " << v.error().to_string();
        return T{};
    }
    auto r = quandrel::json::from_value<T>(*v);
    if (!r.ok()) ADD_FAILURE() << text << ": " << r.error().to_string();
    return r.ok() ? std::move(r).value() : T{};
}

inline quandrel::Decimal dec(std::string_view text) { return quandrel::Decimal::parse(text).value(); }

}  // namespace roads
