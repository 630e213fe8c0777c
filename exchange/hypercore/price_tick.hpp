// The price-tick rule: at most five significant figures, never more decimals than the asset
// allows and never a step coarser than 1.
#pragma once

#include <cstdint>
#include <optional>

#include "exchange/decimal/decimal.hpp"

namespace quandrel::hypercore {

struct PriceTick {
    // The asset's maximum number of price decimals, 0 to 28. A value below 0 acts as 0 and one
    // above 28 as 28 (the largest scale of the decimal type).
    std::int64_t max_decimals = 0;

    // The tick for `price`: 10^-e with e = 5 - ceil(log10(price)) clamped to [0, max_decimals].
    // None for a price of zero or less.
    std::optional<Decimal> tick_for(const Decimal& price) const;

    // `price` brought to its tick: price / tick rounded to a whole number with halves toward
    // zero, times the tick, so the result carries exactly e decimal places. None when
    // tick_for gives none.
    std::optional<Decimal> round(const Decimal& price) const;

    // The decimal places e of the tick for `price`; none for a price of zero or less.
    std::optional<std::uint32_t> decimals_for(const Decimal& price) const;
};

}  // namespace quandrel::hypercore
