// One account event: the payload of channel userEvents.
//
// The payload carries no tag: it is tried as each named kind in turn (fills, funding,
// liquidation, non-user cancels), and the first that reads it whole wins. A payload that none
// reads is kept whole as a generic value (Other), so reading a user event never fails once the
// payload is well-formed JSON.
#pragma once

#include <variant>
#include <vector>

#include "exchange/hypercore/types/fill.hpp"
#include "exchange/hypercore/types/non_user_cancel.hpp"
#include "exchange/hypercore/types/user_funding.hpp"
#include "exchange/hypercore/types/user_liquidation.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/value.hpp"

namespace quandrel::hypercore::types {

struct UserEvent {
    struct Fills {
        std::vector<Fill> fills;
        friend bool operator==(const Fills&, const Fills&) = default;
    };
    struct Funding {
        UserFunding funding;
        friend bool operator==(const Funding&, const Funding&) = default;
    };
    struct Liquidation {
        UserLiquidation liquidation;
        friend bool operator==(const Liquidation&, const Liquidation&) = default;
    };
    struct NonUserCancel {
        std::vector<types::NonUserCancel> non_user_cancel;
        friend bool operator==(const NonUserCancel&, const NonUserCancel&) = default;
    };
    struct Other {
        json::Value value;  // the whole payload as parsed
        friend bool operator==(const Other&, const Other&) = default;
    };

    std::variant<Fills, Funding, Liquidation, NonUserCancel, Other> kind;

    // Reads the buffered copy of a payload; always gives a value.
    static UserEvent from_payload(json::Value payload);

    friend bool operator==(const UserEvent&, const UserEvent&) = default;
};

// Both roads buffer the payload first, then read it with from_payload; only malformed JSON fails.
QUANDREL_JSON_READERS(UserEvent);

}  // namespace quandrel::hypercore::types
