// Reading one JSON text as a record on both roads: the text itself and a buffered copy of it.
#pragma once

#include <string>
#include <string_view>

#include "exchange/json/record.hpp"

namespace test_support {

template <class T>
struct Roads {
    quandrel::json::Result<T> text;
    quandrel::json::Result<T> buffered;
};

template <class T>
quandrel::json::Result<T> from_buffered(std::string_view text) {
    auto v = quandrel::json::Value::parse(text);
    if (!v.ok()) return v.error();
    return quandrel::json::from_value<T>(*v);
}

template <class T>
Roads<T> read_both(std::string_view text) {
    return {quandrel::json::from_text<T>(text), from_buffered<T>(text)};
}

// "ok" or the error message without its position.
template <class T>
std::string outcome(const quandrel::json::Result<T>& r) {
    return r.ok() ? std::string("ok") : r.error().message;
}

}  // namespace test_support
