// EIP-712 typed data of the user-signed actions, in the domain "HyperliquidSignTransaction"
// (version 1, zero verifying contract). The domain's chain id is the one the action declares in
// its signatureChainId ("0x66eee" is 421614, "0xa4b1" is 42161): the exchange checks the
// signature against the declared id, whatever chain the action is for. Only an action whose
// signatureChainId does not read as a chain id takes the chain's own (42161 on Mainnet, 421614 on
// Testnet); signing refuses such an action.
#pragma once

#include "exchange/eth/typed_data.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/types/actions/user_signed.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quandrel::hypercore::utils {

// The chain id a signatureChainId text declares: "0x" and 1 to 16 hexadecimal digits, not zero.
std::optional<std::uint64_t> declared_chain_id(std::string_view signature_chain_id);

eth::Eip712Domain user_signed_domain(std::uint64_t chain_id);
// The domain with the chain's own id: 42161 on Mainnet, 421614 on Testnet.
eth::Eip712Domain user_signed_domain(Chain chain);

// (multi-signature user, outer signer), added to the message when given.
using MultiSigPair = std::optional<std::pair<eth::Address, eth::Address>>;

eth::TypedData get_typed_data(const types::UsdSendAction& payload, Chain chain, const MultiSigPair& pair = {});
eth::TypedData get_typed_data(const types::SendAssetAction& payload, Chain chain, const MultiSigPair& pair = {});
eth::TypedData get_typed_data(const types::SpotSendAction& payload, Chain chain, const MultiSigPair& pair = {});
eth::TypedData get_typed_data(const types::ApproveAgent& payload, Chain chain, const MultiSigPair& pair = {});
eth::TypedData get_typed_data(const types::ConvertToMultiSigUser& payload, Chain chain, const MultiSigPair& pair = {});
eth::TypedData get_typed_data(const types::Envelope& payload, Chain chain, const MultiSigPair& pair = {});

}  // namespace quandrel::hypercore::utils
