// Thresholds of the setup evaluation: state classifications, trend filter, RSI levels.
// All f64 unless said; velocities in bps per second, times in seconds.
#pragma once

#include <cstdint>

namespace kelvane::config {

struct SetupConfig {
    double cdm_flip_max_jump = 1.5;          // largest CDM z-score jump across zero classified without a divergence
    double cdm_momentum_threshold = 0.45;    // CDM momentum level for Recovery and Momentum
    double cdm_recovery_z = 1.0;             // |CDM z| beyond which a reversal of momentum is a Recovery
    double trend_flow_down = 0.44;           // long-horizon flow below which a down trend starts
    double trend_flow_up = 0.56;             // long-horizon flow above which an up trend starts
    double trend_flow_down_exit = 0.52;      // in a down trend, flow above this ends it
    double trend_flow_up_exit = 0.48;        // in an up trend, flow below this ends it
    double vpin_directional_threshold = 0.3;  // |vpin_directional| beyond which flow counts as informed
    double whale_rate_threshold = 0.1;       // wfi_whale_rate above which whales count as active
    double flow_enter = 0.72;                // short-horizon buy share that latches buying (selling below 1 − this)
    double flow_heavy = 0.82;                // heavy buying (heavy selling below 1 − this)
    double flow_exit = 0.68;                 // buying latch releases below this (selling above 1 − this)
    double trend_velocity_up_exit = -0.3;    // in an up trend, velocity below this ends it
    double trend_velocity_down_exit = 0.3;   // in a down trend, velocity above this ends it
    double cdm_divergence_min_z = 0.5;       // |CDM z| needed to classify an active divergence
    double obi_velocity_threshold = 0.007;   // |obi_velocity| above which book pressure counts as moving
    double trend_flow_half_life_secs = 60.0;  // half-life of the smoothed long-horizon flow
    double trend_velocity_threshold = 0.15;   // smoothed velocity needed with the flow to start a trend
    double trend_velocity_half_life_secs = 120.0;  // half-life of the smoothed price velocity
    double rsi_extreme_overbought = 75.0;
    double rsi_overbought = 70.0;
    double rsi_overbought_soft = 65.0;  // also the level for the higher intervals
    double rsi_extreme_oversold = 25.0;
    double rsi_oversold = 30.0;
    double rsi_oversold_soft = 35.0;  // also the level for the higher intervals
    double trend_min_dwell_secs = 30.0;        // least time between two trend changes
    double trend_reversal_bps = 80.0;          // move against a trend, from its extreme, that ends it
    double max_spread_bps = 5.0;               // no setup while the spread is wider
    double trend_change_cooldown_secs = 60.0;  // setups the previous trend opposed are held back this long
    std::uint64_t price_history_len = 14'400;  // number of prices the evaluator remembers
    double trend_price_move_bps = 40.0;        // change over the whole price history that makes a trend by price
    double trend_price_flow_min = 0.45;        // least smoothed flow for an up trend by price (most 1 − this for down)
    friend bool operator==(const SetupConfig&, const SetupConfig&) = default;
};

}  // namespace kelvane::config
