// The payload of channel userTwapHistory.
#pragma once

#include <vector>

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/twap_history.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// Groups the TWAP history records of one user with a snapshot flag; a default-built value has the
// flag false and an empty list.
struct UserTwapHistory {
    bool is_snapshot = false;
    eth::Address user;
    std::vector<TwapHistory> history;

    friend bool operator==(const UserTwapHistory&, const UserTwapHistory&) = default;
};
QUANDREL_JSON_READERS(UserTwapHistory);

}  // namespace quandrel::hypercore::types
