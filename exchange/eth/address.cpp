/*
 * Builds 20-byte addresses from text or raw bytes and writes them back as hex. Both factories
 * check the length before an Address exists, and the checksum form is the plain lower-case form
 * with some letters raised.
 */
#include "exchange/eth/address.hpp"

#include <algorithm>

#include "exchange/eth/hex.hpp"
#include "exchange/eth/keccak.hpp"

namespace quandrel::eth {

std::optional<Address> Address::from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    Bytes bytes{};
    // decode_hex also enforces the length, so a leading "0X", which is not stripped, fails here.
    if (!decode_hex(text, bytes)) return std::nullopt;
    return Address(bytes);
}

std::optional<Address> Address::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kSize) return std::nullopt;
    Bytes b{};
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return Address(b);
}

bool Address::is_zero() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Address::to_hex() const { return to_hex_prefixed(bytes_); }

std::string Address::to_checksum() const {
    std::string out = to_hex();
    // EIP-55: hash the 40 lower-case hex characters; a letter is upper-cased where the matching
    // nibble of the hash is 8 or more.
    const Hash32 hash = keccak256(std::string_view(out).substr(2));
    for (std::size_t i = 0; i < 2 * kSize; ++i) {
        char& c = out[2 + i];
        // Each hash byte covers two characters, high nibble first: character 5 uses the low nibble
        // of hash[2].
        const std::uint8_t nibble = (i % 2 == 0) ? (hash[i / 2] >> 4) : (hash[i / 2] & 0xf);
        if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const Address& address) { return os << address.to_checksum(); }

}  // namespace quandrel::eth
