/*
 * Signs 32-byte digests and recovers the signer's address from a digest and signature, with the
 * curve work done through one lazily made context. Signing yields a library-internal form that is
 * serialised to 64 compact bytes and cut into r and s. Recovery runs the same path backwards: it
 * joins r and s, parses them, recovers the public key and hashes that into an address.
 */
#include "exchange/eth/secp256k1.hpp"

#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>

namespace quandrel::eth {

namespace {

secp256k1_context* make_context() {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    // Blinding against side channels; signatures stay deterministic.
    unsigned char seed[32];
    // The seed only feeds the blinding, so when no random bytes can be drawn the context still
    // signs and gives the same signatures.
    if (RAND_bytes(seed, sizeof seed) == 1) {
        [[maybe_unused]] const int randomized = secp256k1_context_randomize(ctx, seed);
    }
    return ctx;
}

}  // namespace

const secp256k1_context_struct* context() {
    // The local static is initialised once even when several threads call first. It is never
    // destroyed, so the pointer stays valid during program exit.
    static const secp256k1_context* ctx = make_context();
    return ctx;
}

std::optional<RecoverableSignature> sign_digest(const PrivateKey& key, const Hash32& digest) {
    secp256k1_ecdsa_recoverable_signature sig;
    // A null nonce function selects RFC 6979 (HMAC-SHA-256); null data means no extra entropy.
    if (secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), key.secret().data(), nullptr,
                                         nullptr) != 1) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 64> compact{};
    int recid = -1;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact.data(), &recid, &sig);
    if (recid != 0 && recid != 1) return std::nullopt;  // x overflow ids (2, 3) have no v of 27/28
    RecoverableSignature out;
    std::copy_n(compact.begin(), 32, out.r.begin());
    std::copy_n(compact.begin() + 32, 32, out.s.begin());
    out.recovery_id = recid;
    return out;
}

std::optional<Address> recover_address(const Hash32& digest, const RecoverableSignature& signature) {
    // The parser treats an id outside 0 to 3 as a caller error and by default aborts the process,
    // so the range is tested first.
    if (signature.recovery_id < 0 || signature.recovery_id > 3) return std::nullopt;
    std::array<std::uint8_t, 64> compact{};
    std::copy(signature.r.begin(), signature.r.end(), compact.begin());
    std::copy(signature.s.begin(), signature.s.end(), compact.begin() + 32);
    secp256k1_ecdsa_recoverable_signature sig;
    // Parsing fails when r or s is not below the group order.
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, compact.data(),
                                                            signature.recovery_id) != 1) {
        return std::nullopt;
    }
    secp256k1_pubkey pubkey;
    if (secp256k1_ecdsa_recover(context(), &pubkey, &sig, digest.data()) != 1) return std::nullopt;
    std::array<std::uint8_t, 65> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    // The serialised key is 65 bytes: a format byte, then x and y. Only the 64 bytes after the
    // format byte are hashed.
    return address_of_public_key(std::span<const std::uint8_t, 64>(out.data() + 1, 64));
}

Address address_of_public_key(std::span<const std::uint8_t, 64> xy) {
    const Hash32 h = keccak256(std::span<const std::uint8_t>(xy.data(), xy.size()));
    Address::Bytes a{};
    // An address is the last 20 bytes of the 32-byte hash, hence the start at 12.
    std::copy(h.begin() + 12, h.end(), a.begin());
    return Address(a);
}

}  // namespace quandrel::eth
