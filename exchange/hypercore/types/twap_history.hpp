// One entry of a TWAP order's history.
#pragma once

#include <cstdint>

#include "exchange/hypercore/types/twap_history_status.hpp"
#include "exchange/hypercore/types/twap_state.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// The entry's time is separate from the timestamp held inside state.
struct TwapHistory {
    TwapState state;
    // Starts as TwapStatus::Unknown without a description, so a default-built entry does not pass
    // for an activated order.
    TwapHistoryStatus status;
    std::uint64_t time = 0;

    friend bool operator==(const TwapHistory&, const TwapHistory&) = default;
};
QUANDREL_JSON_READERS(TwapHistory);

}  // namespace quandrel::hypercore::types
