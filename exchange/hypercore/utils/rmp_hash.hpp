// The connection id of an action: Keccak-256 over its MessagePack form, the nonce, and the
// optional vault address and expiry (see signing.hpp for the byte layout).
#pragma once

#include "exchange/eth/keccak.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/fallible.hpp"
#include "exchange/hypercore/types/actions/action.hpp"

#include <cstdint>
#include <optional>

namespace quandrel::hypercore::utils {

Fallible<eth::Hash32> rmp_hash(const types::Action& action, std::uint64_t nonce,
                               const std::optional<eth::Address>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms);

// For a multi-signature action: its map of three entries (no "type") is hashed instead.
Fallible<eth::Hash32> rmp_hash(const types::MultiSigAction& action, std::uint64_t nonce,
                               const std::optional<eth::Address>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms);

}  // namespace quandrel::hypercore::utils
