/*
 * Builds the EIP-712 typed data for user-signed actions. Each get_typed_data overload pairs a
 * literal type string with the action's fields as name and value entries, then hands both to make.
 * That helper picks the domain from the action's own chain id text, falling back to the chain
 * argument, derives the primary type and appends the multi-signature pair when there is one.
 * Everything works on its arguments alone, so no call order matters.
 */
#include "exchange/hypercore/utils/typed_data.hpp"

#include "exchange/hypercore/utils/action_encoding.hpp"

namespace quandrel::hypercore::utils {

using namespace types;

namespace {

constexpr std::string_view kPrefix = "HyperliquidTransaction:";

eth::TypedData make(Chain chain, std::string_view signature_chain_id, std::string_view type_string,
                    std::vector<std::pair<std::string, eth::TypedValue>> message, const MultiSigPair& pair) {
    eth::TypedData data;
    const auto declared = declared_chain_id(signature_chain_id);
    // The chain argument matters only when the text fails to parse: "0x66eee" gives a domain with
    // 421614 even if chain is Mainnet.
    data.domain = declared ? user_signed_domain(*declared) : user_signed_domain(chain);
    data.type_string = std::string(type_string);
    // The name is cut at the first parenthesis, so "UsdSend(string ..." becomes
    // "HyperliquidTransaction:UsdSend". Without a parenthesis, find returns npos and the whole
    // text is kept.
    data.primary_type = std::string(kPrefix) + std::string(type_string.substr(0, type_string.find('(')));
    data.message = std::move(message);
    // The two addresses follow the action's own entries, user before outer signer.
    if (pair) {
        data.message.emplace_back("payloadMultiSigUser", serialize_address_as_hex(pair->first));
        data.message.emplace_back("outerSigner", serialize_address_as_hex(pair->second));
    }
    return data;
}

using M = std::vector<std::pair<std::string, eth::TypedValue>>;

}  // namespace

std::optional<std::uint64_t> declared_chain_id(std::string_view text) {
    // The size test must come first, since it makes text[0] and text[1] valid to read. 18
    // characters are the prefix plus 16 digits, which exactly fill 64 bits, so the shifts below
    // cannot lose any.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : text.substr(2)) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // For "0xa4b1" the value goes 10, 164, 2635, 42161.
        id = (id << 4) | digit;
    }
    // Catches "0x0" as well as longer runs of zeros.
    if (id == 0) return std::nullopt;
    return id;
}

eth::Eip712Domain user_signed_domain(std::uint64_t chain_id) {
    return eth::Eip712Domain{"HyperliquidSignTransaction", "1", chain_id, {}};
}

eth::Eip712Domain user_signed_domain(Chain chain) {
    return user_signed_domain(chain == Chain::Mainnet ? 42161ULL : 421614ULL);
}

eth::TypedData get_typed_data(const UsdSendAction& p, Chain chain, const MultiSigPair& pair) {
    // EIP-712 hashes the type string itself, so changing even a space or a field's position
    // changes what is signed.
    return make(chain, p.signature_chain_id, "UsdSend(string hyperliquidChain,string destination,string amount,uint64 time)",
                M{{"signatureChainId", p.signature_chain_id},
                  {"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"destination", serialize_address_as_hex(p.destination)},
                  {"amount", p.amount.to_string()},
                  {"time", p.time}},
                pair);
}

// The entries after signatureChainId keep the order of the type string; a field added to one must
// be added to the other at the same place.
eth::TypedData get_typed_data(const SendAssetAction& p, Chain chain, const MultiSigPair& pair) {
    return make(chain, p.signature_chain_id,
                "SendAsset(string hyperliquidChain,string destination,string sourceDex,string destinationDex,"
                "string token,string amount,string fromSubAccount,uint64 nonce)",
                M{{"signatureChainId", p.signature_chain_id},
                  {"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"destination", serialize_address_as_hex(p.destination)},
                  {"sourceDex", p.source_dex},
                  {"destinationDex", p.destination_dex},
                  {"token", p.token},
                  {"amount", p.amount.to_string()},
                  {"fromSubAccount", p.from_sub_account},
                  {"nonce", p.nonce}},
                pair);
}

eth::TypedData get_typed_data(const SpotSendAction& p, Chain chain, const MultiSigPair& pair) {
    return make(chain, p.signature_chain_id, "SpotSend(string hyperliquidChain,string destination,string token,string amount,uint64 time)",
                M{{"signatureChainId", p.signature_chain_id},
                  {"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"destination", serialize_address_as_hex(p.destination)},
                  {"token", p.token},
                  {"amount", p.amount.to_string()},
                  {"time", p.time}},
                pair);
}

eth::TypedData get_typed_data(const ApproveAgent& p, Chain chain, const MultiSigPair& pair) {
    // Without an agent name the entry stays in the message, holding a default-constructed value.
    eth::TypedValue name;
    if (p.agent_name) name = *p.agent_name;
    return make(chain, p.signature_chain_id, "ApproveAgent(string hyperliquidChain,address agentAddress,string agentName,uint64 nonce)",
                M{{"signatureChainId", p.signature_chain_id},
                  {"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"agentAddress", serialize_address_as_hex(p.agent_address)},
                  {"agentName", name},
                  {"nonce", p.nonce}},
                pair);
}

// The signers travel as one JSON text, matching the single string field in the type.
eth::TypedData get_typed_data(const ConvertToMultiSigUser& p, Chain chain, const MultiSigPair& pair) {
    return make(chain, p.signature_chain_id, "ConvertToMultiSigUser(string hyperliquidChain,string signers,uint64 nonce)",
                M{{"signatureChainId", p.signature_chain_id},
                  {"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"signers", serialize_signers_as_json(p.signers)},
                  {"nonce", p.nonce}},
                pair);
}

// Here signature_chain_id only selects the domain; unlike the other actions, the message has no
// entry for it.
eth::TypedData get_typed_data(const Envelope& p, Chain chain, const MultiSigPair& pair) {
    return make(chain, p.signature_chain_id, "SendMultiSig(string hyperliquidChain,bytes32 multiSigActionHash,uint64 nonce)",
                M{{"hyperliquidChain", std::string(to_string(p.hyperliquid_chain))},
                  {"multiSigActionHash", p.multi_sig_action_hash},
                  {"nonce", p.nonce}},
                pair);
}

}  // namespace quandrel::hypercore::utils
