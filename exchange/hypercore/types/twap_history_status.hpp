// A TWAP order's status with the text that may go with it.
#pragma once

#include <optional>
#include <string>

#include "exchange/hypercore/types/twap_status.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct TwapHistoryStatus {
    TwapStatus status = TwapStatus::Unknown;
    std::optional<std::string> description;  // absent, null, or left off the array form: none

    friend bool operator==(const TwapHistoryStatus&, const TwapHistoryStatus&) = default;
};
QUANDREL_JSON_READERS(TwapHistoryStatus);

}  // namespace quandrel::hypercore::types
