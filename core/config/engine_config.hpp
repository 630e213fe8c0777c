// Every tunable of one engine run: fees, sizing, entry admission, the setup thresholds, the
// settings of four processors, and the stop and exit parameters.
//
// Built in code by the engine start for the coin's maximum leverage L, from which the three stop
// and target distances follow (1000 / L, 3200 / L, 2200 / L bps, no rounding); everything else is
// a constant. No value comes from a file or the user, and nothing changes it during the run.
//
//   EngineConfig config(40.0);  // stop_bps 25, tp_bps 80, trend_stop_bps 55
//
// Times are µs unless the name says otherwise; bps are basis points of a price.
#pragma once

#include "core/config/cdm_config.hpp"
#include "core/config/setup_config.hpp"
#include "core/config/vpin_config.hpp"
#include "core/config/wallet_flow_config.hpp"

#include <cstdint>

namespace kelvane::config {

struct EngineConfig {
    // The defaults for a coin of maximum leverage `max_leverage` (plain divisions, no bound).
    explicit EngineConfig(double max_leverage);
    // The stop distance (bps) of a position held at `leverage`: 1000 / L, so that the stop lies
    // well inside the move that would take the margin.
    static double stop_bps_for(double leverage) { return 1000.0 / leverage; }

    double maker_fee = 0.000144;  // fraction of notional
    double taker_fee = 0.000432;  // fraction of notional
    double equity_fraction = 0.98;
    double max_leverage;
    std::uint64_t min_signal_hold_us = 5'000'000;
    double max_entry_velocity_bps = 0.4;  // bps per second
    std::uint64_t exit_cooldown_us = 30'000'000;
    std::uint64_t reversal_cooldown_us = 120'000'000;
    WalletFlowConfig wallet_flow;
    SetupConfig setup;
    CdmConfig cdm;
    VpinConfig vpin;
    double obi_ema_span = 100.0;  // smoothing factor 2/(100+1)
    double stop_bps;              // 1000 / L
    double tp_bps;                // 3200 / L
    double trail_activation_bps = 10.0;
    double trail_distance_bps = 10.0;
    double trail_tighten_bps = 50.0;
    double tight_trail_distance_bps = 5.0;
    double strength_half_life_secs = 3.0;
    double velocity_tighten_threshold = 0.3;  // strength points per second
    double velocity_trail_distance_bps = 8.0;
    double velocity_exit_threshold = 0.5;  // strength points per second
    double strength_exit_floor = 4.0;      // strength points
    double losing_exit_min_secs = 60.0;
    double losing_exit_max_bps = 0.0;
    double velocity_exit_min_secs = 180.0;
    double trend_stop_bps;  // 2200 / L
    std::uint64_t bracket_reprice_interval_ms = 500;
    bool velocity_exits_enabled = false;
    bool exchange_brackets_enabled = false;

    friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

}  // namespace kelvane::config
