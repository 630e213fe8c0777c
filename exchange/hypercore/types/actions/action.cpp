/*
 * Answers three questions about an action by looking at which alternative its variant holds: its
 * wire name, whether it is signed with typed data of its own, and whether two multi-signature
 * payloads are equal. Comparing payloads can recurse, since the inner action is a full Action that
 * may itself be multi-signature.
 */
#include "exchange/hypercore/types/actions/action.hpp"

namespace quandrel::hypercore::types {

namespace {
// One overload per alternative of ActionPayload. std::visit needs a match for each of them, so a
// new alternative without a name here does not compile.
struct TypeName {
    std::string_view operator()(const BatchOrder&) const { return "order"; }
    std::string_view operator()(const BatchModify&) const { return "batchModify"; }
    std::string_view operator()(const BatchCancel&) const { return "cancel"; }
    std::string_view operator()(const BatchCancelCloid&) const { return "cancelByCloid"; }
    std::string_view operator()(const ScheduleCancel&) const { return "scheduleCancel"; }
    std::string_view operator()(const UsdSendAction&) const { return "usdSend"; }
    std::string_view operator()(const SendAssetAction&) const { return "sendAsset"; }
    std::string_view operator()(const SpotSendAction&) const { return "spotSend"; }
    std::string_view operator()(const EvmUserModify&) const { return "evmUserModify"; }
    std::string_view operator()(const ApproveAgent&) const { return "approveAgent"; }
    std::string_view operator()(const ConvertToMultiSigUser&) const { return "convertToMultiSigUser"; }
    std::string_view operator()(const UpdateIsolatedMargin&) const { return "updateIsolatedMargin"; }
    std::string_view operator()(const VaultTransfer&) const { return "vaultTransfer"; }
    std::string_view operator()(const MultiSigAction&) const { return "multiSig"; }
    std::string_view operator()(const Noop&) const { return "noop"; }
};
}  // namespace

std::string_view Action::type() const { return std::visit(TypeName{}, payload); }

// Unlike the type names, this list is not checked by the compiler: an alternative that is not
// named here yields false and so counts as signed through the agent scheme.
bool Action::is_user_signed() const {
    return std::holds_alternative<UsdSendAction>(payload) || std::holds_alternative<SendAssetAction>(payload) ||
           std::holds_alternative<SpotSendAction>(payload) || std::holds_alternative<ApproveAgent>(payload) ||
           std::holds_alternative<ConvertToMultiSigUser>(payload) || std::holds_alternative<MultiSigAction>(payload);
}

// Written by hand because a defaulted comparison would compare the shared_ptr addresses. Two
// payloads holding separate but equal inner actions must be equal.
bool MultiSigPayload::operator==(const MultiSigPayload& other) const {
    if (multi_sig_user != other.multi_sig_user || outer_signer != other.outer_signer) return false;
    // With at least one pointer null, the pointers themselves are compared, which is true only
    // when both are null. Past this line both can be dereferenced.
    if (!action || !other.action) return action == other.action;
    return *action == *other.action;
}

}  // namespace quandrel::hypercore::types
