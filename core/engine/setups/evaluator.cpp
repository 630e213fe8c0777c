/*
 * Each update smooths flow and velocity, moves the trend filter on them, sorts the readings into
 * discrete states in result_.inputs and matches a setup from those inputs and the trend, so the
 * steps must keep this order. A wide spread, high volatility or a recent trend change can take the
 * setup away, while the inputs are published all the same. The trend, the latches and the last
 * remembered CDM value carry over between updates, so equal readings can give different states
 * depending on what came before.
 */
#include "core/engine/setups/evaluator.hpp"

#include "core/engine/setups/classifiers.hpp"
#include "core/engine/setups/patterns.hpp"
#include "core/primitives/decay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane::engine::setups {

namespace {

constexpr double kUsPerSec = 1'000'000.0;

// A configured duration in seconds as µs (0 for a negative or NaN value).
std::uint64_t secs_to_us(double secs) {
    const double us = secs * kUsPerSec;
    // Written as a negation because every comparison with NaN is false; us <= 0.0 would let NaN
    // through to the rounding.
    if (!(us > 0.0)) return 0;
    if (us >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(std::llround(us));
}

// k × previous + (1 − k) × sample, k the decay over the time since `at`; the first sample is
// taken as it is.
void smooth_into(double& value, std::uint64_t& at, double sample, std::uint64_t now, double half_life_secs) {
    // A time of 0 means no sample yet, so the members' starting values 0.5 and 0.0 are replaced,
    // not blended in.
    if (at == 0) {
        value = sample;
    } else {
        // With k = 0.5, a value of 0.6 and a sample of 0.4 give 0.5; the longer the gap since the
        // last sample, the less the old value weighs.
        const double k = primitives::decay_factor(primitives::elapsed_us(now, at), half_life_secs * kUsPerSec);
        value = k * value + (1.0 - k) * sample;
    }
    at = now;
}

// Change from `from` to `to` in bps of `from`.
double change_bps(double from, double to) { return (to - from) / from * 10'000.0; }

// Ranging opposes neither direction.
bool opposes(TrendFilter trend, Direction d) {
    return (trend == TrendFilter::StructuralDown && d == Direction::Long) ||
           (trend == TrendFilter::StructuralUp && d == Direction::Short);
}

}  // namespace

// The ring gets room for at least one price even when the configured length is 0; update then
// pushes nothing and the price rule of the trend is off.
SetupEvaluator::SetupEvaluator(const config::SetupConfig& config)
    : config_(config),
      trend_dwell_us_(secs_to_us(config.trend_min_dwell_secs)),
      trend_cooldown_us_(secs_to_us(config.trend_change_cooldown_secs)),
      prices_(static_cast<std::size_t>(std::max<std::uint64_t>(config.price_history_len, 1))) {}

void SetupEvaluator::update(const SetupReadings& r) {
    const std::uint64_t now = r.now;
    const double price = r.last_price;
    SetupInputs& in = result_.inputs;

    // 1. Smoothed long-horizon flow and price velocity.
    smooth_into(flow_ema_, flow_ema_at_, r.flow.flow_imb_1h, now, config_.trend_flow_half_life_secs);
    smooth_into(velocity_ema_, velocity_ema_at_, r.price_velocity_bps, now, config_.trend_velocity_half_life_secs);

    // 2. The 30 s and 5 min flows lean to opposite sides, each by more than 0.1.
    const double lean_30s = r.flow.flow_imb_30s - 0.5;
    // Flow is a share around 0.5: 0.65 and 0.35 lean +0.15 and −0.15 and diverge, while 0.55 and
    // 0.35 do not, as the first lean is too small.
    const double lean_5m = r.flow.flow_imb_5m - 0.5;
    in.flow_horizon_diverging =
        ((lean_30s > 0.0 && lean_5m < 0.0) || (lean_30s < 0.0 && lean_5m > 0.0)) &&
        std::abs(lean_30s) > 0.1 && std::abs(lean_5m) > 0.1;

    // 3–4. Price history and trend filter.
    if (config_.price_history_len > 0) prices_.push(price);
    update_trend(price, now);

    // 5–11. State classifications.
    in.flow_state = classify_flow(r.flow);
    in.smart_money_state = classify_smart_money(r.wallet_flow.wfi_smart_flow);

    const double w = r.obi.obi_weighted_imbalance;
    in.book_state = w > 0.3    ? BookState::Accumulating
                    : w > 0.1  ? BookState::LeanBid
                    : w < -0.3 ? BookState::Distributing
                    : w < -0.1 ? BookState::LeanAsk
                               : BookState::Balanced;
    // A high whale rate is not enough: the smart flow must also lean to one side, whichever it is.
    in.whale_active = r.wallet_flow.wfi_whale_rate > config_.whale_rate_threshold &&
                      std::abs(r.wallet_flow.wfi_smart_flow) > 0.2;
    in.smart_retail_diverging = std::abs(r.wallet_flow.wfi_divergence) > 0.4;
    in.obi_moving = std::abs(r.obi.obi_velocity) > config_.obi_velocity_threshold;
    in.obi_size_skewed = std::abs(r.obi.obi_size_count_div) > 0.35;

    in.cdm_state = classify_cdm(r.cdm);

    const RsiClassification rsi = classify_rsi(r.rsi_1m, r.rsi_5m, r.rsi_15m, r.rsi_30m, config_);
    in.rsi_state = rsi.state;
    in.rsi_score = rsi.score;
    in.rsi_oversold_count = rsi.oversold_count;
    in.rsi_overbought_count = rsi.overbought_count;

    in.amro_state = r.amro.amro_value > r.amro.amro_upper_thresh   ? AmroState::Overbought
                    : r.amro.amro_value < r.amro.amro_lower_thresh ? AmroState::Oversold
                                                                   : AmroState::Neutral;
    in.amro_divergence = r.amro.amro_divergence;

    const double vd = r.vpin.vpin_directional;
    in.vpin_state = vd > config_.vpin_directional_threshold    ? VpinState::InformedBuying
                    : vd < -config_.vpin_directional_threshold ? VpinState::InformedSelling
                                                               : VpinState::Neutral;

    // 12. Sweep and the plain copies.
    in.sweep_present = r.sweep.sweep_active && r.sweep.sweep_tradeable &&
                       (r.sweep.sweep_direction == Direction::Long || r.sweep.sweep_direction == Direction::Short);
    // Direction and confidence are cleared unless the sweep is active, tradeable and has a side,
    // so the inputs carry no leftovers of a sweep that does not count.
    in.sweep_direction = in.sweep_present ? r.sweep.sweep_direction : Direction::Flat;
    in.sweep_confidence = in.sweep_present ? r.sweep.sweep_confidence : 0.0;
    in.cdm_momentum = r.cdm.cdm_momentum;
    in.vpin_directional = vd;
    in.flow_imb_5m = r.flow.flow_imb_5m;
    in.flow_imb_30s = r.flow.flow_imb_30s;
    in.spread_bps = r.spread_bps;
    // The gap is in price units, positive above the VWAP, and 0 while there is no positive VWAP to
    // compare with.
    in.vwap_gap = r.vwap.vwap_daily > 0.0 ? price - r.vwap.vwap_daily : 0.0;
    in.cdm_momentum_zscore = r.cdm.cdm_momentum_zscore;
    in.vol_regime = r.volatility.vol_regime;

    // 13. Setup, with its gates.
    std::optional<Setup> setup;
    // Too wide a spread skips the matching altogether; a spread exactly at the limit still passes.
    if (!(in.spread_bps > config_.max_spread_bps)) setup = match_setup(in, trend_);
    // High volatility drops setups of Standard confidence and lets the others through.
    if (setup && in.vol_regime == processors::VolRegime::High && setup->confidence == Confidence::Standard) {
        setup.reset();
    }
    if (setup && held_back_by_trend_change(setup->direction, now)) setup.reset();

    // 14. Publish.
    result_.direction = setup ? setup->direction : Direction::Flat;
    result_.setup = std::move(setup);
    // The result is overwritten even when nothing matched, so a setup lasts beyond the next update
    // only if it matches again.
    result_.updated_at = now;
    result_.trend_filter = trend_;
}

void SetupEvaluator::update_trend(double price, std::uint64_t now) {
    // During the dwell nothing below runs, so the trend's extreme price is not followed either.
    // The change time starts at 0, far before any epoch time, so the first trend is not held up.
    if (primitives::elapsed_us(now, trend_changed_at_) < trend_dwell_us_) return;
    const double f = flow_ema_;
    const double v = velocity_ema_;
    TrendFilter next = trend_;
    bool by_reversal = false;
    switch (trend_) {
        case TrendFilter::Ranging:
            if (f > config_.trend_flow_up && v > config_.trend_velocity_threshold) {
                next = TrendFilter::StructuralUp;
            } else if (f < config_.trend_flow_down && v < -config_.trend_velocity_threshold) {
                next = TrendFilter::StructuralDown;
            } else if (config_.price_history_len > 0 && prices_.count() == config_.price_history_len) {
                // The ring is indexed back from the newest price, which update has already pushed.
                // With a history shorter than the short leg, the index is clamped and both legs
                // start from the oldest price.
                const double oldest = prices_.get(prices_.count() - 1);
                const double hour_ago = prices_.get(std::min<std::size_t>(kShortLegOffset, prices_.count() - 1));
                // A price that is not positive (none seen yet) makes no trend.
                if (oldest > 0.0 && hour_ago > 0.0) {
                    const double r_all = change_bps(oldest, price);
                    const double r_hour = change_bps(hour_ago, price);
                    // The longer move must exceed the limit, while the shorter one need only point
                    // the same way. The flow bound is mirrored around 0.5: a minimum of 0.55 for
                    // up means below 0.45 for down.
                    if (f > config_.trend_price_flow_min && r_all > config_.trend_price_move_bps && r_hour > 0.0) {
                        next = TrendFilter::StructuralUp;
                    } else if (f < 1.0 - config_.trend_price_flow_min && r_all < -config_.trend_price_move_bps &&
                               r_hour < 0.0) {
                        next = TrendFilter::StructuralDown;
                    }
                }
            }
            break;
        case TrendFilter::StructuralUp:
            // The peak is raised before the fall is measured, so a new high counts as no reversal.
            // From a peak of 200, a price of 198 is a fall of 100 bps.
            if (price > trend_extreme_) trend_extreme_ = price;
            if (trend_extreme_ > 0.0 && (trend_extreme_ - price) / trend_extreme_ * 10'000.0 > config_.trend_reversal_bps) {
                next = TrendFilter::Ranging;
                by_reversal = true;
            } else if (v < config_.trend_velocity_up_exit || f < config_.trend_flow_up_exit) {
                // Fading flow or velocity can turn the trend straight to the other side if flow is
                // already past that side's entry level; a price reversal, tested first, leads to
                // Ranging instead.
                next = f < config_.trend_flow_down ? TrendFilter::StructuralDown : TrendFilter::Ranging;
            }
            break;
        case TrendFilter::StructuralDown:
            // Here the extreme is the lowest price, and 0 has to count as unset because no
            // positive price would ever fall below it.
            if (price < trend_extreme_ || trend_extreme_ == 0.0) trend_extreme_ = price;
            if (trend_extreme_ > 0.0 && (price - trend_extreme_) / trend_extreme_ * 10'000.0 > config_.trend_reversal_bps) {
                next = TrendFilter::Ranging;
                by_reversal = true;
            } else if (v > config_.trend_velocity_down_exit || f > config_.trend_flow_down_exit) {
                next = f > config_.trend_flow_up ? TrendFilter::StructuralUp : TrendFilter::Ranging;
            }
            break;
    }
    // Leaving here keeps the change time as it is, so an unchanged trend does not restart the
    // dwell or the cooldown.
    if (next == trend_) return;
    previous_trend_ = trend_;
    trend_changed_at_ = now;
    trend_ = next;
    // A new trend measures its extreme from the price it began at. After a reversal the old
    // extreme stays readable, but Ranging does not use it and the next trend replaces it.
    if (next != TrendFilter::Ranging) {
        trend_extreme_ = price;
    } else if (!by_reversal) {
        trend_extreme_ = 0.0;
    }
}

// Each side latches at the enter level and lets go at the exit level. With 0.60 and 0.55, a 30 s
// flow of 0.62 starts Buying, 0.57 keeps it and 0.54 ends it; selling mirrors this at 0.40 and
// 0.45. Setting one latch clears the other, so both are never set together.
FlowState SetupEvaluator::classify_flow(const processors::FlowImbalanceOutputs& flow) {
    const double x30 = flow.flow_imb_30s;
    const double x1m = flow.flow_imb_1m;
    const double x5m = flow.flow_imb_5m;
    if (x30 > config_.flow_enter) {
        flow_buy_latch_ = true;
        flow_sell_latch_ = false;
    } else if (x30 < config_.flow_exit) {
        flow_buy_latch_ = false;
    }
    if (x30 < 1.0 - config_.flow_enter) {
        flow_sell_latch_ = true;
        flow_buy_latch_ = false;
    } else if (x30 > 1.0 - config_.flow_exit) {
        flow_sell_latch_ = false;
    }
    if (flow_buy_latch_) {
        // The heavy grade is not latched: all three horizons must agree at this very update,
        // otherwise it falls back to the plain state.
        return x30 > config_.flow_heavy && x1m > config_.flow_enter && x5m > 0.6 ? FlowState::HeavyBuying
                                                                                 : FlowState::Buying;
    }
    if (flow_sell_latch_) {
        return x30 < 1.0 - config_.flow_heavy && x5m < 0.4 && x1m < 1.0 - config_.flow_enter ? FlowState::HeavySelling
                                                                                             : FlowState::Selling;
    }
    return FlowState::Balanced;
}

// A strong state begins beyond 0.5 and holds until the flow drops below 0.3. So 0.4 reads
// StrongBuying after 0.6, but only Buying if 0.5 was not passed before.
SmartMoneyState SetupEvaluator::classify_smart_money(double s) {
    if (s > 0.5) {
        smart_buy_latch_ = true;
        smart_sell_latch_ = false;
    } else if (s < 0.3) {
        smart_buy_latch_ = false;
    }
    if (s < -0.5) {
        smart_sell_latch_ = true;
        smart_buy_latch_ = false;
    } else if (s > -0.3) {
        smart_sell_latch_ = false;
    }
    if (smart_buy_latch_) return SmartMoneyState::StrongBuying;
    if (s > 0.2) return SmartMoneyState::Buying;
    if (smart_sell_latch_) return SmartMoneyState::StrongSelling;
    if (s < -0.2) return SmartMoneyState::Selling;
    return SmartMoneyState::Neutral;
}

CdmState SetupEvaluator::classify_cdm(const processors::CdmOutputs& cdm) {
    const double z = cdm.cdm_normalized;
    const double m = cdm.cdm_momentum;
    const bool d = cdm.cdm_divergence;
    const double t = config_.cdm_momentum_threshold;
    // A jump across zero larger than a real swing is taken as a reset of the normalisation, not a
    // signal: neither classified nor remembered.
    const bool sign_changed = (z >= 0.0) != (last_cdm_z_ >= 0.0);
    // If the largest allowed jump is 3, going from 1.5 to −2 is a jump of 3.5 and reads neutral; a
    // following −2 is again compared with 1.5. A reading flagged as divergence is exempt.
    if (sign_changed && std::abs(z - last_cdm_z_) > config_.cdm_flip_max_jump && !d) return CdmState::neutral();

    CdmState state;
    // Divergence outranks the other kinds and points against the sign of z.
    if (d && std::abs(z) >= config_.cdm_divergence_min_z) {
        state = CdmState::divergence(z >= 0.0 ? Direction::Short : Direction::Long);
    } else if (z < -config_.cdm_recovery_z && m > t) {
        // Recovery goes with the momentum: z is still far below zero while momentum has turned up.
        state = CdmState::recovery(Direction::Long);
    } else if (z > config_.cdm_recovery_z && m < -t) {
        state = CdmState::recovery(Direction::Short);
    } else if (std::abs(m) > t) {
        // Without such a stretched z, strong momentum is read the other way, as a move to fade:
        // rising gives Short, falling gives Long.
        state = CdmState::momentum(m > 0.0 ? Direction::Short : Direction::Long);
    }
    // A neutral reading without divergence is not remembered, so the next sign check may look back
    // further than one update.
    if (state.kind != CdmKind::Neutral || d) last_cdm_z_ = z;
    return state;
}

// After StructuralDown ends, a Long stays blocked for the cooldown, since it opposed the old trend
// and has just become allowed; a Short passes. If the new trend opposes the setup too, this check
// leaves it alone.
bool SetupEvaluator::held_back_by_trend_change(Direction setup_direction, std::uint64_t now) const {
    return primitives::elapsed_us(now, trend_changed_at_) < trend_cooldown_us_ &&
           opposes(previous_trend_, setup_direction) && !opposes(trend_, setup_direction);
}

}  // namespace kelvane::engine::setups
