// The payload of channel userTwapSliceFills.
#pragma once

#include <vector>

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/twap_slice_fill.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// Groups the TWAP slice fills of one user with a snapshot flag; a default-built value has the flag
// false and no fills.
struct UserTwapSliceFills {
    bool is_snapshot = false;
    eth::Address user;
    std::vector<TwapSliceFill> twap_slice_fills;

    friend bool operator==(const UserTwapSliceFills&, const UserTwapSliceFills&) = default;
};
QUANDREL_JSON_READERS(UserTwapSliceFills);

}  // namespace quandrel::hypercore::types
