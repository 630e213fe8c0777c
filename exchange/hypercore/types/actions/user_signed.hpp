// User-signed actions: signed as EIP-712 structs of their own (see utils/typed_data.hpp) rather
// than through the agent scheme. Nothing in the system builds them today.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/types/signature.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quandrel::hypercore::types {

struct Action;

// Amounts of these actions are written with their own digits and scale (1.50 stays "1.50").
struct UsdSendAction {
    std::string signature_chain_id;
    Chain hyperliquid_chain = Chain::Mainnet;
    eth::Address destination{};
    Decimal amount;
    std::uint64_t time = 0;
    bool operator==(const UsdSendAction&) const = default;
};

struct SendAssetAction {
    std::string signature_chain_id;
    Chain hyperliquid_chain = Chain::Mainnet;
    eth::Address destination{};
    std::string source_dex;
    std::string destination_dex;
    std::string token;
    Decimal amount;
    std::string from_sub_account;
    std::uint64_t nonce = 0;
    bool operator==(const SendAssetAction&) const = default;
};

struct SpotSendAction {
    std::string signature_chain_id;
    Chain hyperliquid_chain = Chain::Mainnet;
    eth::Address destination{};
    std::string token;
    Decimal amount;
    std::uint64_t time = 0;
    bool operator==(const SpotSendAction&) const = default;
};

struct ApproveAgent {
    std::string signature_chain_id;
    Chain hyperliquid_chain = Chain::Mainnet;
    eth::Address agent_address{};
    std::optional<std::string> agent_name;
    std::uint64_t nonce = 0;
    bool operator==(const ApproveAgent&) const = default;
};

struct SignersConfig {
    std::vector<eth::Address> authorized_users;
    std::uint64_t threshold = 0;
    bool operator==(const SignersConfig&) const = default;
};

struct ConvertToMultiSigUser {
    std::string signature_chain_id;
    Chain hyperliquid_chain = Chain::Mainnet;
    SignersConfig signers;  // written as its compact JSON text, or "null" with no users
    std::uint64_t nonce = 0;
    bool operator==(const ConvertToMultiSigUser&) const = default;
};

struct MultiSigPayload {
    std::string multi_sig_user;
    std::string outer_signer;
    std::shared_ptr<const Action> action;  // the inner action, with its "type"
    bool operator==(const MultiSigPayload& other) const;
};

struct MultiSigAction {
    std::string signature_chain_id;
    std::vector<Signature> signatures;
    MultiSigPayload payload;
    bool operator==(const MultiSigAction&) const = default;
};

// The message signed for a multi-signature action.
struct Envelope {
    Chain hyperliquid_chain = Chain::Mainnet;
    std::string multi_sig_action_hash;  // "0x" and 64 lower-case digits
    std::uint64_t nonce = 0;
    // The multi-signature action's signatureChainId: the chain id of the signing domain. Not part
    // of the signed message; empty follows the chain.
    std::string signature_chain_id;
};

}  // namespace quandrel::hypercore::types
