#include "exchange/hypercore/price_tick.hpp"

#include <algorithm>
#include <limits>

namespace quandrel::hypercore {

std::optional<std::uint32_t> PriceTick::decimals_for(const Decimal& price) const {
    if (!price.is_positive()) return std::nullopt;
    // Exact for every decimal: an exact power of ten gives its exponent.
    const auto m = price.log10_ceil();
    if (!m) return std::nullopt;
    const std::int64_t max = std::clamp<std::int64_t>(max_decimals, 0, Decimal::kMaxScale);
    const std::int64_t e = std::clamp<std::int64_t>(5 - static_cast<std::int64_t>(*m), 0, max);
    return static_cast<std::uint32_t>(e);
}

std::optional<Decimal> PriceTick::tick_for(const Decimal& price) const {
    const auto e = decimals_for(price);
    if (!e) return std::nullopt;
    return Decimal::pow10(-static_cast<int>(*e));
}

std::optional<Decimal> PriceTick::round(const Decimal& price) const {
    const auto tick = tick_for(price);
    if (!tick) return std::nullopt;
    // Neither step can overflow for a positive price: the quotient is at most 10^5, or the
    // price itself when the tick is 1.
    const auto quotient = price.checked_div(*tick);
    if (!quotient) return std::nullopt;
    const Decimal whole = quotient->round_dp(0, RoundingStrategy::MidpointTowardZero);
    return whole.checked_mul(*tick);
}

}  // namespace quandrel::hypercore
