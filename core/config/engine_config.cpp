/*
 * Fills max_leverage and its three derived distances; header defaults supply the other fields.
 */
#include "core/config/engine_config.hpp"

namespace kelvane::config {

EngineConfig::EngineConfig(double leverage)
    : max_leverage(leverage), stop_bps(stop_bps_for(leverage)), tp_bps(3200.0 / leverage), trend_stop_bps(2200.0 / leverage) {}

}  // namespace kelvane::config
