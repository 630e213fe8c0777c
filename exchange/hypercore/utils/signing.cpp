/*
 * Builds the digest for agent-signed actions, and signs digests or recovers their signer.
 * connection_id hashes the bytes laid out by connection_id_input, and agent_digest wraps that hash
 * in an EIP-712 struct. sign_digest and recover_signer work on any 32-byte digest and convert
 * between the recovery id and v.
 */
#include "exchange/hypercore/utils/signing.hpp"

#include "exchange/eth/secp256k1.hpp"

namespace quandrel::hypercore::utils {

namespace {
// Appends the most significant byte first: 258 becomes six 00 bytes, then 01 02.
void put_be64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> connection_id_input(std::span<const std::uint8_t> msgpack, std::uint64_t nonce,
                                              const std::optional<eth::Address>& vault_address,
                                              std::optional<std::uint64_t> expires_after_ms) {
    std::vector<std::uint8_t> buf;
    // Room for the longest form: 8 nonce bytes, 21 for the vault marker and address, 9 for the
    // expiry marker and value.
    buf.reserve(msgpack.size() + 8 + 21 + 9);
    buf.insert(buf.end(), msgpack.begin(), msgpack.end());
    put_be64(buf, nonce);
    if (vault_address) {
        buf.push_back(0x01);
        buf.insert(buf.end(), vault_address->bytes().begin(), vault_address->bytes().end());
    } else {
        buf.push_back(0x00);
    }
    // An absent expiry adds no byte at all, unlike an absent vault, which still leaves its 00
    // marker.
    if (expires_after_ms) {
        buf.push_back(0x00);
        put_be64(buf, *expires_after_ms);
    }
    return buf;
}

eth::Hash32 connection_id(std::span<const std::uint8_t> msgpack, std::uint64_t nonce,
                          const std::optional<eth::Address>& vault_address,
                          std::optional<std::uint64_t> expires_after_ms) {
    const auto input = connection_id_input(msgpack, nonce, vault_address, expires_after_ms);
    return eth::keccak256(std::span<const std::uint8_t>(input));
}

eth::Eip712Domain exchange_domain() { return eth::Eip712Domain{"Exchange", "1", 1337, {}}; }

std::string_view agent_source(Chain chain) { return chain == Chain::Mainnet ? "a" : "b"; }

// The chain enters only through the source string, as the domain is the same for both; a signature
// for one chain thus does not match the other.
eth::Hash32 agent_digest(const eth::Hash32& connection_id, Chain chain) {
    const eth::Hash32 domain = eth::domain_separator(exchange_domain());
    const eth::Hash32 agent = eth::StructEncoder(kAgentType).string(agent_source(chain)).bytes32(connection_id).hash();
    return eth::signing_hash(domain, agent);
}

Fallible<types::Signature> sign_digest(const eth::PrivateKey& key, const eth::Hash32& digest) {
    const auto sig = eth::sign_digest(key, digest);
    if (!sig) return Fallible<types::Signature>::failure("signature error");
    types::Signature out;
    out.r = sig->r;
    out.s = sig->s;
    // Recovery id 0 gives v 27 and 1 gives 28, the two values recover_signer accepts.
    out.v = 27 + static_cast<std::uint64_t>(sig->recovery_id);
    return out;
}

std::optional<eth::Address> recover_signer(const eth::Hash32& digest, const types::Signature& signature) {
    // Tested before the subtraction, which would wrap for a v below 27.
    if (signature.v != 27 && signature.v != 28) return std::nullopt;
    eth::RecoverableSignature sig;
    sig.r = signature.r;
    sig.s = signature.s;
    sig.recovery_id = static_cast<int>(signature.v - 27);
    return eth::recover_address(digest, sig);
}

}  // namespace quandrel::hypercore::utils
