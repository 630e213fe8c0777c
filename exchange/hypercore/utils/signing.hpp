// The hashing and signing steps shared by every signed exchange action.
//
// L1 actions (orders, modifies, cancels) are signed through a phantom "agent": their MessagePack
// form, the nonce and the optional vault address and expiry are hashed into a 32-byte connection
// id, and the key signs the EIP-712 struct Agent(string source,bytes32 connectionId) in the domain
// "Exchange" (version 1, chain id 1337, zero verifying contract). User-signed actions have typed
// data of their own in the domain "HyperliquidSignTransaction" (typed_data.hpp).
#pragma once

#include "exchange/eth/eip712.hpp"
#include "exchange/eth/keccak.hpp"
#include "exchange/eth/private_key.hpp"
#include "exchange/fallible.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/types/signature.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quandrel::hypercore::utils {

// The bytes hashed into a connection id: the MessagePack form, the nonce as 8 big-endian bytes,
// then 00 without a vault or 01 and the 20 vault bytes, then nothing without an expiry or 00 and
// the expiry as 8 big-endian bytes.
std::vector<std::uint8_t> connection_id_input(std::span<const std::uint8_t> msgpack, std::uint64_t nonce,
                                              const std::optional<eth::Address>& vault_address,
                                              std::optional<std::uint64_t> expires_after_ms);

// Keccak-256 of `connection_id_input`.
eth::Hash32 connection_id(std::span<const std::uint8_t> msgpack, std::uint64_t nonce,
                          const std::optional<eth::Address>& vault_address,
                          std::optional<std::uint64_t> expires_after_ms);

// The constant domain of agent signatures.
eth::Eip712Domain exchange_domain();

// "a" on Mainnet, "b" on Testnet.
std::string_view agent_source(Chain chain);

inline constexpr std::string_view kAgentType = "Agent(string source,bytes32 connectionId)";

// The EIP-712 digest of Agent{source(chain), connection_id} in the exchange domain.
eth::Hash32 agent_digest(const eth::Hash32& connection_id, Chain chain);

// Signs a 32-byte digest: RFC 6979 nonce, low s, v = 27 + parity. Fails with "signature error".
Fallible<types::Signature> sign_digest(const eth::PrivateKey& key, const eth::Hash32& digest);

// The address that made `signature` over `digest`, if any.
std::optional<eth::Address> recover_signer(const eth::Hash32& digest, const types::Signature& signature);

}  // namespace quandrel::hypercore::utils
