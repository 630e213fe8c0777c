/*
 * Turns a 32-byte big-endian value into minimal hexadecimal text, taking nibbles from the most
 * significant end.
 */
#include "exchange/hypercore/types/signature.hpp"

namespace quandrel::hypercore::types {

std::string u256_text(const std::array<std::uint8_t, 32>& value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    bool started = false;
    for (std::uint8_t b : value) {
        for (int nib : {b >> 4, b & 0x0f}) {
            // Only leading zeros are dropped: a value ending in bytes 0x01, 0x0a gives "0x10a",
            // keeping the inner zero.
            if (nib == 0 && !started) continue;
            started = true;
            out.push_back(kDigits[nib]);
        }
    }
    if (!started) out.push_back('0');
    return out;
}

}  // namespace quandrel::hypercore::types
