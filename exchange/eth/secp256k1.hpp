// Recoverable secp256k1 ECDSA over 32-byte digests (libsecp256k1 with its recovery module).
#pragma once

#include "exchange/eth/keccak.hpp"
#include "exchange/eth/private_key.hpp"

#include <array>
#include <cstdint>
#include <optional>

struct secp256k1_context_struct;

namespace quandrel::eth {

struct RecoverableSignature {
    std::array<std::uint8_t, 32> r{};  // big-endian
    std::array<std::uint8_t, 32> s{};  // big-endian, always in the lower half of the group order
    int recovery_id = 0;               // parity of the nonce point's y, 0 or 1, after low-s
};

// The process-wide context (created and randomised once; safe to share between threads).
const secp256k1_context_struct* context();

// Signs `digest` as it is (it is not hashed again). The nonce comes from RFC 6979 with
// HMAC-SHA-256 and no extra data, so the same key and digest always give the same signature;
// s is normalised into the lower half of the order. Nothing when the library refuses.
std::optional<RecoverableSignature> sign_digest(const PrivateKey& key, const Hash32& digest);

// The address of the key that made `signature` over `digest`; nothing when none can.
std::optional<Address> recover_address(const Hash32& digest, const RecoverableSignature& signature);

// Address of an uncompressed public key (64 bytes x || y).
Address address_of_public_key(std::span<const std::uint8_t, 64> xy);

}  // namespace quandrel::eth
