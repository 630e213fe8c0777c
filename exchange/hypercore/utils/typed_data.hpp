// EIP-712 typed data of the user-signed actions, in the domain "HyperliquidSignTransaction"
// (version 1, chain id 42161 on Mainnet and 421614 on Testnet, zero verifying contract). The
// chain id follows the chain the action is signed for, not its signatureChainId text.
#pragma once

#include "exchange/eth/typed_data.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/types/actions/user_signed.hpp"

#include <optional>
#include <utility>

namespace quandrel::hypercore::utils {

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
