// The fill of one slice of a TWAP order.
#pragma once

#include <cstdint>

#include "exchange/hypercore/types/fill.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

struct TwapSliceFill {
    Fill fill;
    std::uint64_t twap_id = 0;

    friend bool operator==(const TwapSliceFill&, const TwapSliceFill&) = default;
};
QUANDREL_JSON_READERS(TwapSliceFill);

}  // namespace quandrel::hypercore::types
