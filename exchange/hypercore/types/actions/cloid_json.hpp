// Reading a client order id from JSON: a string of 32 hexadecimal digits (either case), with or
// without a leading "0x". Anything else fails the record that holds it.
#pragma once

#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/json/record.hpp"

#include <string>
#include <string_view>

namespace quandrel::hypercore::types {

inline constexpr std::string_view kExpectedCloid = "a 16-byte client order id as 32 hexadecimal digits";

template <json::Source Src>
bool json_read(Src& s, Cloid& out) {
    std::string_view text;
    if (!s.read_string(text, kExpectedCloid)) return false;
    std::string_view digits = text.substr(0, 2) == "0x" ? text.substr(2) : text;
    std::optional<Cloid> c;
    if (digits.size() == 32) c = Cloid::parse("0x" + std::string(digits));
    if (!c) return s.fail(json::invalid_value(json::Unexpected::str(text), kExpectedCloid));
    out = *c;
    return true;
}

}  // namespace quandrel::hypercore::types
