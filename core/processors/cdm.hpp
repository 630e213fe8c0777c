// Cumulative delta momentum: who has been winning the tape, measured against its own trend.
//
// The cumulative signed size (`cdm_cvd`, buys positive) is detrended by its EMA (span 800) and
// the detrended level turned into an EW z-score (`cdm_normalized`, span 400). Every `window_volume`
// coin units of traded volume close a CDM window: the momentum (`cdm_momentum`, the detrended
// level's change over `momentum_lookback` windows, with its own z-score) is measured, and the
// price and level extremes move to a new epoch. A price/level divergence found between epochs
// stays active (`cdm_divergence`) for `divergence_hold_windows` windows.
//
//   auto changes = cdm.on_trade(trade);  if (cdm.window_count() >= 50) ...  // warm-up readiness
//
// Constant work per trade; no allocation after construction. One trade closes at most one window
// (a larger trade leaves its excess in the window, which then closes on the next trade). Trades
// whose size is negative or not finite are ignored.
#pragma once

#include "core/config/cdm_config.hpp"
#include "core/delta/direction.hpp"
#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/extremes_tracker.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/windowing/manager.hpp"

#include <cstdint>
#include <optional>

namespace kelvane::processors {

struct CdmChanges {
    bool momentum_flipped = false;
    bool extreme_changed = false;
    bool divergence_active = false;
    std::optional<delta::Direction> extreme_direction;

    friend bool operator==(const CdmChanges&, const CdmChanges&) = default;
};

// What the engine copies into its snapshot after each trade.
struct CdmOutputs {
    double cdm_normalized = 0.0;
    double cdm_momentum = 0.0;
    double cdm_momentum_zscore = 0.0;
    double cdm_cvd = 0.0;
    bool cdm_divergence = false;

    friend bool operator==(const CdmOutputs&, const CdmOutputs&) = default;
};

class CdmProcessor {
public:
    // The z-score magnitude above which the level counts as extreme.
    static constexpr double kExtremeZ = 2.0;

    explicit CdmProcessor(const config::CdmConfig& config);

    CdmChanges on_trade(const events::ExternalEvent::Trade& trade);

    // Closed CDM windows since construction (the engine's warm-up needs 50).
    std::uint64_t window_count() const { return window_count_; }
    double detrended() const { return detrended_; }
    std::uint32_t divergence_countdown() const { return divergence_countdown_; }

    const CdmOutputs& outputs() const { return outputs_; }

private:
    config::CdmConfig config_;
    windowing::WindowManager windows_;
    primitives::RingBuffer<double> history_;
    primitives::ExtremesTracker price_extremes_;
    primitives::ExtremesTracker level_extremes_;
    double cvd_ = 0.0;
    primitives::Ema trend_;
    double detrended_ = 0.0;
    primitives::EwZScore level_z_;
    primitives::EwZScore momentum_z_;
    std::int8_t momentum_sign_ = 0;
    bool extreme_ = false;
    bool divergent_ = false;  // the divergence test on the completed epochs
    std::uint32_t divergence_countdown_ = 0;
    std::uint64_t window_count_ = 0;
    CdmOutputs outputs_;
};

static_assert(OnTrade<CdmProcessor>);

}  // namespace kelvane::processors
