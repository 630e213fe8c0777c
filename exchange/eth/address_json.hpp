// JSON reading and writing of 20-byte account addresses.
//
// Read from a JSON string of exactly 40 hex digits in either letter case, with or without a
// leading "0x" (lower-case x only), without a checksum test, or from a JSON array of 20 byte
// values. Written as "0x" and 40 lower-case hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "exchange/eth/address.hpp"
#include "exchange/eth/hex.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::eth {

inline constexpr std::string_view kExpectedAddress = "a 20-byte address as 40 hex digits";

template <json::Source Src>
bool json_read(Src& s, Address& out) {
    if constexpr (Src::is_text) {
        // The usual string, "0x", forty hex digits and the closing quote, is decoded in place.
        json::Reader& r = s.reader();
        if (r.peek_ws() == '"') {
            const std::string_view rest = r.text().substr(r.offset() + 1);
            Address::Bytes bytes;
            if (rest.size() > 2 + 2 * Address::kSize && rest[0] == '0' && rest[1] == 'x' &&
                rest[2 + 2 * Address::kSize] == '"' && decode_hex(rest.substr(2, 2 * Address::kSize), bytes)) {
                r.consume(4 + 2 * Address::kSize);
                out = Address(bytes);
                return true;
            }
        }
    }
    json::Value::Kind k{};
    if (!s.peek(k)) return false;
    if (k == json::Value::Kind::Array) {
        std::array<std::uint8_t, Address::kSize> bytes{};
        if (!json::json_read(s, bytes)) return false;
        out = Address(bytes);
        return true;
    }
    std::string_view text;
    if (!s.read_string(text, kExpectedAddress)) return false;
    auto a = Address::from_hex(text);
    if (!a) return s.fail(json::invalid_value(json::Unexpected::str(text), kExpectedAddress));
    out = *a;
    return true;
}

inline void json_write(json::Writer& w, const Address& a) { w.string(a.to_hex()); }

}  // namespace quandrel::eth
