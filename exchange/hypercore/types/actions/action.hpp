// An exchange action: what the system sends, signed, to "/exchange".
//
// Written as one record whose first key is "type" (the variant's type text) followed by the keys
// of its payload. Only order, batchModify, cancel and cancelByCloid are built by the system; the
// others complete the set so that each signs correctly when given.
#pragma once

#include "exchange/eth/private_key.hpp"
#include "exchange/fallible.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/types/actions/cancel.hpp"
#include "exchange/hypercore/types/actions/l1_other.hpp"
#include "exchange/hypercore/types/actions/modify.hpp"
#include "exchange/hypercore/types/actions/order.hpp"
#include "exchange/hypercore/types/actions/user_signed.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace quandrel::hypercore::types {

struct ActionRequest;

using ActionPayload =
    std::variant<BatchOrder, BatchModify, BatchCancel, BatchCancelCloid, ScheduleCancel, UsdSendAction,
                 SendAssetAction, SpotSendAction, EvmUserModify, ApproveAgent, ConvertToMultiSigUser,
                 UpdateIsolatedMargin, VaultTransfer, MultiSigAction, Noop>;

struct Action {
    ActionPayload payload;

    // "order", "batchModify", ... "noop".
    std::string_view type() const;
    // Whether the action is signed with its own typed data rather than as an agent.
    bool is_user_signed() const;

    // Signs the action into the request body. `nonce` is milliseconds since the epoch (see
    // utils/nonce.hpp); `expires_after` is cut to whole milliseconds. Fails with the encoder's
    // or the typed data's message, or "signature error".
    static Fallible<ActionRequest> sign_sync(Action action, const eth::PrivateKey& signer, std::uint64_t nonce,
                                                    std::optional<eth::Address> vault_address,
                                                    std::optional<std::chrono::system_clock::time_point> expires_after,
                                                    Chain chain);

    bool operator==(const Action&) const = default;
};

}  // namespace quandrel::hypercore::types
