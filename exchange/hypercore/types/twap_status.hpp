// The status of a TWAP order as the exchange names it.
#pragma once

#include <cstdint>
#include <string_view>

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// Wire names "activated", "terminated", "finished", "error", "unknown". Every other name reads as
// Unknown: the exchange may add statuses, and no part of the program acts on them.
enum class TwapStatus : std::uint8_t { Activated, Terminated, Finished, Error, Unknown };
QUANDREL_JSON_READERS(TwapStatus);

std::string_view wire_name(TwapStatus status);

}  // namespace quandrel::hypercore::types
