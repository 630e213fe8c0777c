// The exit checks of an open position, run on every public trade of the coin after the
// processors, in this order: signal-strength tracking, the trailing-stop ratchet, the stop (an
// aggressive exit, or nothing when the exchange-side trigger will close the position), the
// exchange-side bracket requests, the velocity exits and the take-profit. The strength tracking,
// the velocity exits and the brackets run only when the configuration switches them on.
//
// Allocates nothing apart from appending to the intents list when an exit or bracket intent is
// queued (and the log lines of a trailing step, an exit or a velocity tightening).
#include "core/engine/setups/patterns.hpp"
#include "core/strategy/stops.hpp"
#include "core/strategy/strategy.hpp"
#include "platform/log.hpp"

#include <cmath>

namespace kelvane::strategy {

namespace log = platform::log;
using delta::Direction;
using orders::ExitMethod;
using orders::ExitReason;
using orders::OrderIntent;

namespace {

// Bracket moves of this much or less (price units) are not worth a reprice.
constexpr double kBracketRepriceMin = 0.01;

}  // namespace

void Strategy::check_exits(std::uint64_t now, const engine::setups::SetupEvaluation& eval, double price) {
    OpenPosition* pos = state_.open();
    if (!pos) return;

    if (config_.velocity_exits_enabled) track_strength(now, eval.inputs, pos->direction);

    update_stop(TrailingParams::from(config_), *pos, price);
    const double f = favorable_bps(pos->direction, pos->entry_price, price);

    const bool crossed = pos->direction == Direction::Short ? price >= pos->current_stop : price <= pos->current_stop;
    if (crossed) {
        if (!pos->trailing_active) {
            emit_exit(ExitReason::stop_loss(), now);
        } else if (!pos->resting_exit_id) {
            emit_exit(ExitReason::trailing_stop_hit(f), now);
        }
        // With a trigger order resting on the exchange, the exchange closes the position.
        return;
    }

    if (config_.exchange_brackets_enabled && pos->trailing_active) check_brackets(now, price, f);

    if (config_.velocity_exits_enabled && check_velocity_exits(now, eval, f)) return;

    if (f >= config_.tp_bps) emit_exit(ExitReason::take_profit(f), now);
}

void Strategy::track_strength(std::uint64_t now, const engine::setups::SetupInputs& inputs, Direction direction) {
    const double x = engine::setups::compute_signal_strength(inputs, direction);
    if (strength_updated_at_ == 0) {
        strength_ema_ = x;
        prev_strength_ema_ = x;
        strength_updated_at_ = now;
        return;
    }
    if (now <= strength_updated_at_) return;
    const double dt = static_cast<double>(now - strength_updated_at_);
    const double k = std::exp(-0.693 * dt / (config_.strength_half_life_secs * 1'000'000.0));
    strength_ema_ = k * strength_ema_ + (1.0 - k) * x;
    strength_velocity_ = (strength_ema_ - prev_strength_ema_) / (dt / 1'000'000.0);
    prev_strength_ema_ = strength_ema_;
    strength_updated_at_ = now;
}

void Strategy::check_brackets(std::uint64_t now, double price, double f) {
    OpenPosition& pos = *state_.open();
    const std::uint64_t interval_us = config_.bracket_reprice_interval_ms * 1000;

    if (!pos.resting_exit_disabled) {
        if (!pos.resting_exit_id) {
            intents_.push_back(OrderIntent{OrderIntent::Exit{
                ExitReason::trailing_stop_hit(f), ExitMethod::stop_market(pos.current_stop), pos.size_btc}});
        } else if (std::fabs(pos.current_stop - pos.resting_exit_price) > kBracketRepriceMin &&
                   now >= pos.resting_exit_updated_at && now - pos.resting_exit_updated_at >= interval_us) {
            intents_.push_back(OrderIntent{OrderIntent::UpdateRestingExit{pos.current_stop}});
        }
    }

    if (!pos.tp_disabled) {
        if (!pos.tp_id) {
            intents_.push_back(OrderIntent{OrderIntent::PlaceTakeProfit{price, pos.size_btc}});
        } else if (std::fabs(price - pos.tp_price) > kBracketRepriceMin && now >= pos.tp_updated_at &&
                   now - pos.tp_updated_at >= interval_us) {
            intents_.push_back(OrderIntent{OrderIntent::UpdateTakeProfit{price}});
        }
    }
}

bool Strategy::check_velocity_exits(std::uint64_t now, const engine::setups::SetupEvaluation& eval, double f) {
    OpenPosition& pos = *state_.open();
    const double v = strength_velocity_;
    const double m = strength_ema_;
    const double t = now > pos.opened_at ? static_cast<double>(now - pos.opened_at) / 1'000'000.0 : 0.0;
    const bool supported = eval.setup && eval.setup->direction == pos.direction;
    const bool weak = m <= config_.strength_exit_floor && v <= -config_.velocity_exit_threshold && !supported;

    auto exit_on = [&](std::string_view message) {
        log::info(kStrategyLogTarget, message,
                  {log::field("vel", v), log::field("ema", m), log::field("favorable_bps", f),
                   log::field("secs_in", t)});
        emit_exit(ExitReason::signal_deterioration(f, v), now);
        return true;
    };

    if (pos.trailing_active && f > 0.0) {
        if (t >= config_.velocity_exit_min_secs && weak) return exit_on("velocity direct exit (Tier 1: winning position)");
        if (v <= -config_.velocity_tighten_threshold && !pos.velocity_tightened) {
            pos.velocity_tightened = true;
            pos.trail_distance_bps = config_.velocity_trail_distance_bps;
            ratchet_stop(pos, trail_candidate(pos.direction, pos.hwm, pos.trail_distance_bps));
            log::info(kStrategyLogTarget, "trailing stop VELOCITY-TIGHTENED",
                      {log::field("vel", v), log::field("trail_distance_bps", pos.trail_distance_bps),
                       log::field("current_stop", pos.current_stop), log::field("hwm", pos.hwm)});
        }
    }

    if (t >= config_.velocity_exit_min_secs && t >= config_.losing_exit_min_secs && f < config_.losing_exit_max_bps &&
        weak)
        return exit_on("velocity losing exit (Tier 2: losing position)");
    return false;
}

}  // namespace kelvane::strategy
