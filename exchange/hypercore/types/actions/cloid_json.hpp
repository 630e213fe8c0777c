// JSON reading of client order ids (and of other 16-byte ids written the same way).
//
// A JSON string of 32 hex digits in either letter case, optionally after "0x" (lower-case x),
// decoded in order of these checks: an odd number of characters (prefix included) fails with
// "odd number of digits"; without the prefix the rest must hold 32 characters ("invalid string
// length"); each must be a hex digit ("invalid character 'g' at position 3", counted after the
// prefix). Or a JSON array of exactly 16 integers from 0 to 255. Anything else is an invalid
// type. A zero id is a present id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

using Bytes16 = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kExpectedBytes16 = "a 16-byte id as 32 hex digits or 16 byte values";

// The hex text's bytes, or the error text (`out` may then hold part of the bytes).
std::optional<std::string> decode_hex16(std::string_view text, Bytes16& out);

// A field reader for 16-byte ids.
struct Hex16 {
    template <json::Source Src>
    bool operator()(Src& s, Bytes16& out) const {
        json::Value::Kind k{};
        if (!s.peek(k)) return false;
        if (k == json::Value::Kind::Array) return json::json_read(s, out);
        std::string_view text;
        if (!s.read_string(text, kExpectedBytes16)) return false;
        Bytes16 bytes{};
        if (auto err = decode_hex16(text, bytes)) return s.fail(json::custom(std::move(*err)));
        out = bytes;
        return true;
    }
};

template <json::Source Src>
bool json_read(Src& s, Cloid& out) {
    return Hex16{}(s, out.bytes);
}

}  // namespace quandrel::hypercore::types
