/*
 * Computes the initial stop of an entry and trails the stop of an open position. On each price the
 * best price is moved first, because activation, tightening and the final ratchet all measure the
 * trail from it. Every stop change goes through one ratchet, so a wider candidate leaves the stop
 * where it is.
 */
#include "core/strategy/stops.hpp"

#include "platform/log.hpp"

#include <cmath>

namespace kelvane::strategy {

namespace log = platform::log;
using delta::Direction;
using engine::setups::TrendFilter;

namespace {

void log_trail_step(std::string_view message, double favorable, const OpenPosition& p) {
    log::info(kStopsLogTarget, message,
              {log::field("favorable_bps", favorable), log::field("trail_distance_bps", p.trail_distance_bps),
               log::field("current_stop", p.current_stop), log::field("hwm", p.hwm)});
}

}  // namespace

void ratchet_stop(OpenPosition& position, double candidate) {
    const bool better = position.direction == Direction::Short ? candidate < position.current_stop
                                                               : candidate > position.current_stop;
    if (better) position.current_stop = candidate;
}

double compute_stop(const config::EngineConfig& config, Direction direction, const processors::SweepOutputs& sweep,
                    TrendFilter trend, double price) {
    double d = config.stop_bps;
    const bool with_trend = (trend == TrendFilter::StructuralUp && direction == Direction::Long) ||
                            (trend == TrendFilter::StructuralDown && direction == Direction::Short);
    if (with_trend) d = config.trend_stop_bps;
    if (sweep.sweep_active && sweep.sweep_tradeable) {
        // The swept level competes with the configured distance and the larger wins: at price 100
        // with a level of 99.6, 40 + 5 = 45 bps beats a 25 bps stop, so a Long's stop is 99.55.
        const double e = std::fabs(price - sweep.sweep_level) / price * 10'000.0 + kSweepStopBufferBps;
        if (e > d) d = e;
    }
    return direction == Direction::Short ? price + d * price / 10'000.0 : price - d * price / 10'000.0;
}

bool update_stop(const TrailingParams& params, OpenPosition& p, double price) {
    bool moved = false;
    const bool new_extreme = p.direction == Direction::Short ? price < p.hwm : price > p.hwm;
    if (new_extreme) {
        p.hwm = price;
        moved = true;
    }

    const double f = favorable_bps(p.direction, p.entry_price, price);

    if (!p.trailing_active && f >= params.trail_activation_bps) {
        p.trailing_active = true;
        p.trail_distance_bps = params.trail_distance_bps;
        ratchet_stop(p, trail_candidate(p.direction, p.hwm, p.trail_distance_bps));
        log_trail_step("trailing stop ACTIVATED", f, p);
    }

    // Not an else-branch: one jump can activate and tighten together. With the default parameters,
    // a Long from 100 that trades at 100.6 (60 bps) gets a stop near 100.50, then near 100.55.
    if (p.trailing_active && !p.tightened && f >= params.trail_tighten_bps) {
        p.tightened = true;
        p.trail_distance_bps = params.tight_trail_distance_bps;
        ratchet_stop(p, trail_candidate(p.direction, p.hwm, p.trail_distance_bps));
        log_trail_step("trailing stop TIGHTENED", f, p);
    }

    // Follows later extremes; just after a step above it repeats the same candidate and changes
    // nothing.
    if (p.trailing_active && moved) ratchet_stop(p, trail_candidate(p.direction, p.hwm, p.trail_distance_bps));
    return moved;
}

}  // namespace kelvane::strategy
