// Realised volatility of the coin's trade tape and the volatility regime.
//
// `VolatilityProcessor` turns every public trade into a trade-to-trade log return and keeps five
// exponentially weighted variances of it (spans 30, 100, 200, 500 and 1000 trades), each published
// as an annualised volatility (`vol_1m` … `vol_4h`). The rank of `vol_1h` among its last 500 values
// is `vol_percentile`; a rank below 0.25 is the `Low` regime, above 0.75 `High`, else `Medium`.
// Beside that it keeps one-sided, liquidation-weighted buy and sell pressures, which the engine's
// open-interest flush check reads at every asset context. `trade_count` counts every trade and
// opens the engine's warm-up gate at 500.
//
//   auto changes = volatility.on_trade(trade);   // first in the engine's trade path
//   volatility.check_oi_flush(ctx.open_interest); // at every asset context
//
// The engine calls it first of all processors, so later processors of the same trade (the AMRO
// oscillator, the sweep detector) read this trade's `vol_percentile`. A trade whose price is not a
// positive number, or whose size is negative or not a number, is left out entirely.
#pragma once

#include "core/events/external_event.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/rolling_percentile.hpp"
#include "core/processors/traits.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace kelvane::processors {

enum class VolRegime : std::uint8_t { Low, Medium, High };

// "Low", "Medium", "High": the form log fields print.
std::string_view debug_text(VolRegime regime);
// "low", "medium", "high": the form stored rows hold.
std::string_view text_form(VolRegime regime);
std::ostream& operator<<(std::ostream& os, VolRegime regime);

// The regime of a volatility rank: `Low` below 0.25, `High` above 0.75, else `Medium`.
constexpr VolRegime regime_of(double vol_percentile) {
    if (vol_percentile < 0.25) return VolRegime::Low;
    if (vol_percentile > 0.75) return VolRegime::High;
    return VolRegime::Medium;
}

struct VolatilityOutputs {
    double vol_1m = 0.0;
    double vol_5m = 0.0;
    double vol_15m = 0.0;
    double vol_1h = 0.0;
    double vol_4h = 0.0;
    double vol_percentile = 0.5;
    VolRegime vol_regime = VolRegime::Medium;
    bool oi_flush = false;
};

struct VolatilityChanges {
    bool regime_changed = false;
};

class VolatilityProcessor {
public:
    static constexpr std::size_t kHorizons = 5;
    // Span of each horizon's weighting, in trades, and the factor that annualises its standard
    // deviation (the square root of the horizon's periods in a 365.25-day year).
    static constexpr std::array<double, kHorizons> kSpans{30.0, 100.0, 200.0, 500.0, 1000.0};
    static constexpr std::array<double, kHorizons> kScales{725.2309976828072, 324.3331620417499,
                                                           187.2538384119268, 93.6269192059634,
                                                           46.8134596029817};
    static constexpr std::size_t kPercentileSamples = 500;
    static constexpr std::size_t kPercentileBins = 50;
    static constexpr double kPressureSpan = 20.0;
    static constexpr double kPressureThreshold = 0.7;

    VolatilityProcessor();

    VolatilityChanges on_trade(const events::ExternalEvent::Trade& trade);

    // The open-interest flush check with the open interest of one asset context: the first context
    // only sets the threshold (1 % of that open interest); a later one sets `oi_flush` when open
    // interest fell by more than the threshold since the previous context while `vol_1h` rose and
    // one side's pressure is above 0.7, and clears it otherwise. An open interest that is not a
    // positive number (a context whose value did not convert) changes nothing.
    void check_oi_flush(double open_interest);

    const VolatilityOutputs& outputs() const { return outputs_; }
    std::uint64_t trade_count() const { return trade_count_; }
    double sell_pressure() const { return sell_pressure_.value; }
    double buy_pressure() const { return buy_pressure_.value; }

private:
    std::optional<double> last_price_;
    std::array<primitives::EwZScore, kHorizons> horizons_;
    primitives::RollingPercentile percentile_;
    std::uint64_t trade_count_ = 0;
    primitives::Ema sell_pressure_;
    primitives::Ema buy_pressure_;
    double pressure_threshold_ = kPressureThreshold;
    double last_open_interest_ = 0.0;
    double oi_flush_threshold_ = 0.0;
    double prev_vol_1h_ = 0.0;
    VolatilityOutputs outputs_;
};

static_assert(OnTrade<VolatilityProcessor>);

}  // namespace kelvane::processors
