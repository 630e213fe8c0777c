// Stops: where an entry's initial stop goes, and the trailing-stop ratchet that follows an open
// position's best price.
//
// `compute_stop` puts the stop `stop_bps` from the price (`trend_stop_bps` when the entry goes
// with the structural trend), or 5 bps beyond a tradeable swept level when that is farther.
// `update_stop` runs on every trade of an open position: it records a new extreme, activates the
// trail once the position is `trail_activation_bps` in profit, tightens it at `trail_tighten_bps`
// and ratchets the stop behind each new extreme. The stop never moves against the position.
//
//   double stop = compute_stop(config, Direction::Long, sweep, TrendFilter::Ranging, 100.0);  // 99.75
//   bool moved = update_stop(TrailingParams::from(config), position, trade_price);
//
// The direction is Long or Short, never Flat. Distances in bps of a price.
#pragma once

#include "core/config/engine_config.hpp"
#include "core/delta/direction.hpp"
#include "core/engine/setups/types.hpp"
#include "core/processors/sweep.hpp"
#include "core/strategy/position.hpp"

#include <string_view>

namespace kelvane::strategy {

inline constexpr std::string_view kStopsLogTarget = "kelvane::strategy::stops";

// A tradeable active sweep's stop goes this far beyond the swept level.
inline constexpr double kSweepStopBufferBps = 5.0;

struct TrailingParams {
    double trail_activation_bps = 10.0;
    double trail_distance_bps = 10.0;
    double trail_tighten_bps = 50.0;
    double tight_trail_distance_bps = 5.0;

    static TrailingParams from(const config::EngineConfig& config) {
        return {config.trail_activation_bps, config.trail_distance_bps, config.trail_tighten_bps,
                config.tight_trail_distance_bps};
    }
};

// +1 for Long, −1 for Short.
constexpr double side_sign(delta::Direction d) { return d == delta::Direction::Short ? -1.0 : 1.0; }

// Profit of `price` over `entry_price` in bps, signed by the side: (price − entry) × s / entry × 10 000.
inline double favorable_bps(delta::Direction d, double entry_price, double price) {
    return (price - entry_price) * side_sign(d) / entry_price * 10'000.0;
}

// The stop `distance_bps` behind `from` for the side: from − s × from × distance / 10 000.
inline double trail_candidate(delta::Direction d, double from, double distance_bps) {
    return from - side_sign(d) * from * distance_bps / 10'000.0;
}

// Moves the position's stop to `candidate` when that is better for the side (higher for Long,
// lower for Short); a worse candidate leaves it.
void ratchet_stop(OpenPosition& position, double candidate);

// The initial stop of an entry at `price`.
double compute_stop(const config::EngineConfig& config, delta::Direction direction,
                    const processors::SweepOutputs& sweep, engine::setups::TrendFilter trend, double price);

// Moves `hwm`, activates, tightens and ratchets the trailing stop at `price`; true when `hwm` moved.
bool update_stop(const TrailingParams& params, OpenPosition& position, double price);

}  // namespace kelvane::strategy
