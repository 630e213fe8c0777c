/*
 * Creates, copies, erases and exports secp256k1 private keys. The public factories return a key
 * only after libsecp256k1 has accepted its bytes, so copies need no second check. Every destructor
 * wipes its own bytes, which also covers temporaries and rejected candidates. The address is
 * derived from the secret on each call, not stored.
 */
#include "exchange/eth/private_key.hpp"

#include "exchange/eth/hex.hpp"
#include "exchange/eth/secp256k1.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include <ostream>
#include <stdexcept>

namespace quandrel::eth {

std::optional<PrivateKey> PrivateKey::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return std::nullopt;
    PrivateKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    if (secp256k1_ec_seckey_verify(context(), key.bytes_.data()) != 1) return std::nullopt;
    return key;
}

std::optional<PrivateKey> PrivateKey::from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::array<std::uint8_t, 32> raw{};
    const bool ok = decode_hex(text, raw);
    std::optional<PrivateKey> key;
    if (ok) key = from_bytes(raw);
    // Runs whether or not decoding and validation succeeded, so the stack copy of the secret does
    // not outlive the call.
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

PrivateKey PrivateKey::generate() {
    PrivateKey key;
    // Random bytes that are zero or not below the group order are drawn again rather than reduced,
    // which keeps valid keys equally likely.
    for (;;) {
        if (RAND_bytes(key.bytes_.data(), static_cast<int>(key.bytes_.size())) != 1) {
            throw std::runtime_error("secure random source failed");
        }
        if (secp256k1_ec_seckey_verify(context(), key.bytes_.data()) == 1) return key;
    }
}

PrivateKey::PrivateKey(const PrivateKey& other) : bytes_(other.bytes_) {}

// Moving an array only copies it, so the source must be wiped explicitly; it is left holding
// zeros.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

PrivateKey& PrivateKey::operator=(const PrivateKey& other) {
    bytes_ = other.bytes_;
    return *this;
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
    // Without this test a self-move would wipe the key it had just assigned.
    if (this != &other) {
        bytes_ = other.bytes_;
        other.wipe();
    }
    return *this;
}

PrivateKey::~PrivateKey() { wipe(); }

// OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
void PrivateKey::wipe() noexcept { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

Address PrivateKey::address() const {
    secp256k1_pubkey pubkey;
    // Cannot fail: every PrivateKey was checked on construction.
    if (secp256k1_ec_pubkey_create(context(), &pubkey, bytes_.data()) != 1) return Address{};
    std::array<std::uint8_t, 65> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    // The uncompressed form is a 0x04 marker byte followed by 64 bytes of coordinates; only the
    // coordinates are hashed, so the marker is skipped.
    return address_of_public_key(std::span<const std::uint8_t, 64>(out.data() + 1, 64));
}

std::string PrivateKey::expose_secret_hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    // Two prefix characters plus 64 digits; reserving first avoids reallocations that would leave
    // partial copies of the secret in freed memory.
    out.reserve(66);
    for (std::uint8_t b : bytes_) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

void PrintTo(const PrivateKey& key, std::ostream* os) { *os << key.debug_string(); }

}  // namespace quandrel::eth
