#include "exchange/hypercore/types/actions/cloid_json.hpp"

#include "exchange/eth/hex.hpp"

namespace quandrel::hypercore::types {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> decode_hex16(std::string_view text, Bytes16& out) {
    if (text.size() % 2 != 0) return std::string("odd number of digits");
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    if (text.size() != 2 * out.size()) return std::string("invalid string length");
    // Well-formed ids (nearly all) in one table-driven pass; the first bad digit is looked for only
    // when there is one.
    if (eth::decode_hex(text, out)) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hex_value(text[i]) < 0) {
            // The decoder works on bytes: a byte above 0x7f is shown as the code point of the
            // same number, so the message stays valid UTF-8.
            std::string msg = "invalid character '";
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80) {
                msg += static_cast<char>(b);
            } else {
                msg += static_cast<char>(0xc0 | (b >> 6));
                msg += static_cast<char>(0x80 | (b & 0x3f));
            }
            msg += "' at position " + std::to_string(i);
            return msg;
        }
    }
    return std::nullopt;  // not reached: decode_hex refuses only a bad digit here
}

}  // namespace quandrel::hypercore::types
