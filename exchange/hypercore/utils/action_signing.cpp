// Action::sign_sync: the agent scheme for L1 actions, typed data for user-signed ones.
#include "exchange/eth/hex.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"
#include "exchange/hypercore/utils/rmp_hash.hpp"
#include "exchange/hypercore/utils/signing.hpp"
#include "exchange/hypercore/utils/typed_data.hpp"

namespace quandrel::hypercore::types {

namespace {

using DigestResult = Fallible<eth::Hash32>;

// Keeps an absent time absent and drops any fraction of a millisecond. A time before the epoch
// becomes 0 instead of wrapping to a huge unsigned value, and that 0 still counts as a present
// expiry.
std::optional<std::uint64_t> to_millis(const std::optional<std::chrono::system_clock::time_point>& t) {
    if (!t) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A user-signed action is signed in the domain of the chain id it declares; one whose
// signatureChainId does not read as a chain id is not signed at all.
template <class Payload>
Fallible<eth::Hash32> typed_digest(const Payload& payload, Chain chain) {
    if (!utils::declared_chain_id(payload.signature_chain_id)) {
        return DigestResult::failure("invalid signatureChainId: " + payload.signature_chain_id);
    }
    return utils::get_typed_data(payload, chain).signing_hash();
}

// Picks the signing scheme from the payload type. The five user-signed payloads go straight to
// typed data, so nonce, vault and expires_ms do not enter their digest here; the payload's own
// fields do. Whatever matches none of the tests falls through to the agent scheme, so a new
// user-signed type needs a branch of its own.
Fallible<eth::Hash32> digest_of(const Action& action, std::uint64_t nonce, const std::optional<eth::Address>& vault,
                                std::optional<std::uint64_t> expires_ms, Chain chain) {
    if (const auto* p = std::get_if<UsdSendAction>(&action.payload)) return typed_digest(*p, chain);
    if (const auto* p = std::get_if<SendAssetAction>(&action.payload)) return typed_digest(*p, chain);
    if (const auto* p = std::get_if<SpotSendAction>(&action.payload)) return typed_digest(*p, chain);
    if (const auto* p = std::get_if<ApproveAgent>(&action.payload)) return typed_digest(*p, chain);
    if (const auto* p = std::get_if<ConvertToMultiSigUser>(&action.payload)) return typed_digest(*p, chain);
    if (const auto* p = std::get_if<MultiSigAction>(&action.payload)) {
        // Two stages: the action is hashed together with nonce, vault and expiry, then that hash,
        // as 0x-prefixed text, is wrapped in an Envelope and signed as typed data under the
        // action's declared chain id.
        auto hash = utils::rmp_hash(*p, nonce, vault, expires_ms);
        if (!hash) return DigestResult::failure(hash.error());
        return typed_digest(Envelope{chain, eth::to_hex_prefixed(*hash), nonce, p->signature_chain_id}, chain);
    }
    auto cid = utils::rmp_hash(action, nonce, vault, expires_ms);
    if (!cid) return DigestResult::failure(cid.error());
    return utils::agent_digest(*cid, chain);
}

}  // namespace

Fallible<ActionRequest> Action::sign_sync(Action action, const eth::PrivateKey& signer, std::uint64_t nonce,
                                          std::optional<eth::Address> vault_address,
                                          std::optional<std::chrono::system_clock::time_point> expires_after,
                                          Chain chain) {
    // Converted once, so the expiry that is hashed and the one sent in the request are the same
    // number.
    const auto expires_ms = to_millis(expires_after);
    auto digest = digest_of(action, nonce, vault_address, expires_ms, chain);
    if (!digest) return Fallible<ActionRequest>::failure(digest.error());
    auto signature = utils::sign_digest(signer, *digest);
    if (!signature) return Fallible<ActionRequest>::failure(signature.error());
    // The action is moved only now, after digest_of has read it. The request must carry the same
    // nonce, vault and expiry that went into the digest, or the signature would not match it.
    return ActionRequest{std::move(action), nonce, *signature, vault_address, expires_ms};
}

}  // namespace quandrel::hypercore::types
