/*
 * Runs the life of a single position: a signal that passes the entry checks moves it to Entering,
 * a fill to Open, an emitted exit to Exiting, and a closing fill back to NoPosition. Orders are
 * not sent here; an intent is queued and the state changes with it, so the state decides how the
 * next fill or cancel is read. A cancelled, stuck or unsent order steps back to the state before
 * it. The position lives inside the state variant, so a pointer or reference to it dies once
 * `kind` is assigned, and whatever is still needed must be read or moved out first.
 */
#include "core/strategy/strategy.hpp"

#include "core/strategy/stops.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvane::strategy {

namespace log = platform::log;
using delta::Direction;
using engine::setups::TrendFilter;
using orders::ExitMethod;
using orders::ExitReason;
using orders::OrderEvent;
using orders::OrderIntent;

namespace {

// Room for the few intents one call queues, so that queueing does not allocate on the trade path.
constexpr std::size_t kIntentCapacity = 8;

// Clamps to 0 when `now` is the earlier stamp; the unsigned difference would otherwise wrap to a
// huge value and end a cooldown or trip the watchdog at once.
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

// The finiteness test also turns away NaN and infinity, which would otherwise spread through the
// sizing.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The stop `stop_bps` from `entry` on the losing side of `direction`.
double stop_price(Direction direction, double entry, double stop_bps) {
    // With 25 bps from an entry of 100, a Long's stop is 99.75 and a Short's is 100.25.
    return direction == Direction::Long ? entry * (1.0 - stop_bps / 10'000.0) : entry * (1.0 + stop_bps / 10'000.0);
}

// An exit that is re-sent at once for the rest of a partial fill (a stop must close everything).
bool reemits_on_partial_fill(const ExitReason& reason) {
    return reason.is<ExitReason::StopLoss>() || reason.is<ExitReason::TrailingStopHit>();
}

}  // namespace

// Two cancels are enough room for one position: its stop trigger and its take-profit.
Strategy::Strategy(const config::EngineConfig& config, double size_scale) : config_(config), size_scale_(size_scale) {
    intents_.reserve(kIntentCapacity);
    bracket_cancels_.reserve(2);
}

// ---------------------------------------------------------------------------------------------
// Entry

void Strategy::on_signal_change(const SignalContext& ctx) {
    const auto& eval = ctx.evaluation;
    // The hold timer restarts on a change of direction in any state, before the position check
    // below, so time a signal has held while a position was open counts towards the next entry.
    if (eval.direction != signal_direction_) {
        signal_direction_ = eval.direction;
        signal_since_ = ctx.now;
    }
    if (!state_.is_no_position() || !eval.setup) return;
    evaluate_entry(ctx, *eval.setup);
}

// Two windows run from the last close: the first blocks both directions, the second blocks just
// the opposite one. With 5 s and 30 s, 10 s after a Long closes another Long may enter but a Short
// may not.
bool Strategy::cooling_down(Direction direction, std::uint64_t now) const {
    if (!last_exit_at_) return false;
    const std::uint64_t e = elapsed_since(now, *last_exit_at_);
    if (e < config_.exit_cooldown_us) return true;
    return last_exit_direction_ && *last_exit_direction_ != direction && e < config_.reversal_cooldown_us;
}

void Strategy::evaluate_entry(const SignalContext& ctx, const engine::setups::Setup& setup) {
    const Direction dir = setup.direction;
    if (dir == Direction::Flat) return;

    // A structural trend rules out entries against it; other filter values let both directions
    // through.
    const TrendFilter trend = ctx.evaluation.trend_filter;
    if (trend == TrendFilter::StructuralUp && dir == Direction::Short) return;
    if (trend == TrendFilter::StructuralDown && dir == Direction::Long) return;

    // An unset start means no direction change has been seen yet, which counts as not held long
    // enough.
    if (!signal_since_ || elapsed_since(ctx.now, *signal_since_) < config_.min_signal_hold_us) return;
    // Written as a negated comparison so that a NaN velocity refuses the entry too.
    if (!(std::fabs(ctx.price_velocity_bps) <= config_.max_entry_velocity_bps)) return;
    if (cooling_down(dir, ctx.now)) return;

    // Before the first best-bid-offer event (and the first trade) there is nothing to price or
    // size an order from.
    const double P = ctx.last_price;
    if (!positive_finite(ctx.best_bid) || !positive_finite(ctx.best_ask) || !positive_finite(P)) {
        // Logged once per wait, not on every signal; the flag is cleared as soon as valid prices
        // arrive, so a later gap is logged again.
        if (!quote_wait_logged_) {
            if (log::enabled(log::Level::Debug))
                log::debug(kStrategyLogTarget, "entry deferred: no positive best bid/ask or trade price yet",
                           {log::field("bid", ctx.best_bid), log::field("ask", ctx.best_ask), log::field("price", P)});
            quote_wait_logged_ = true;
        }
        return;
    }
    quote_wait_logged_ = false;

    // The stop is measured from the last trade price, while the order below is priced from the
    // best bid or ask.
    const double S = compute_stop(config_, dir, ctx.sweep, trend, P);

    const double E = ctx.equity;
    // Keeps 0.5 of the equity share back and stops at 0, so a tiny or negative equity gives a zero
    // notional and is rejected below.
    const double usable = std::max(E * config_.equity_fraction - 0.5, 0.0);
    // Solves margin plus entry fee = usable, N / leverage + fee × N. With 499.5 usable, 10x and a
    // fee of 0.0005, N is 499.5 / 0.1005 ≈ 4970.15: about 497.01 of margin and 2.49 of fee.
    const double N = usable / (1.0 / config_.max_leverage + config_.taker_fee);
    const double size = N / P;

    // The exchange checks the order's value at the size it receives, brought to the coin's step.
    const double rounded = positive_finite(size_scale_) ? std::round(size * size_scale_) / size_scale_ : size;
    // Rounding can lose value: at a scale of 10 000 and a price of 100 000, a size of 0.00014
    // becomes 0.0001, so a notional of 14 would reach the exchange as 10.
    const double order_value = rounded * P;
    // Both values must reach the minimum, and the negated form rejects a NaN from a bad equity as
    // well.
    if (!(N >= kMinOrderValue) || !(order_value >= kMinOrderValue)) {
        log::warn(kStrategyLogTarget, "entry rejected: notional below exchange minimum",
                  {log::field("notional", std::isnan(N) ? N : std::min(N, order_value)), log::field("equity", E),
                   log::field("size_btc", rounded), log::field("min", kMinOrderValue)});
        return;
    }

    PositionParams params;
    params.notional = N;
    // The unrounded size is what the record and the intent carry; the rounded one serves the check
    // above and its log line.
    params.size_btc = size;
    params.leverage_used = N / E;
    params.stop_distance_bps = std::fabs(P - S) / P * 10'000.0;
    params.entry_fee = config_.taker_fee * N;
    params.exit_fee_taker = config_.taker_fee * N;
    params.exit_fee_maker = config_.maker_fee * N;
    params.stop_loss_amount = params.stop_distance_bps * N / 10'000.0;
    // Assumes taker fees both ways. For a notional of 4000, a fee of 0.0005 and a 25 bps stop this
    // is 2 + 10 + 2 = 14.
    params.total_loss_on_stop = params.entry_fee + params.stop_loss_amount + params.exit_fee_taker;
    // The notional cancels out, leaving twice the taker rate: a fee of 0.0005 gives 10 bps.
    params.breakeven_bps = 2.0 * params.entry_fee / N * 10'000.0;

    const SignalSnapshot snapshot{dir, setup.pattern, setup.confidence};
    // The side of the book an immediate order has to cross: a buy pays the ask, a sell takes the
    // bid.
    const double price = dir == Direction::Long ? ctx.best_ask : ctx.best_bid;
    intents_.push_back(OrderIntent{OrderIntent::Enter{dir, price, size, S, params, snapshot,
                                                      orders::EntryOrderType::MarketIoc}});
    // Entering from here on makes further signals return early, so one signal cannot queue a
    // second entry before a fill, a cancel or the watchdog settles this one.
    state_.kind = PositionState::Entering{params, price, size, S, ctx.now, snapshot, dir};
}

// ---------------------------------------------------------------------------------------------
// Exits

void Strategy::emit_exit(const ExitReason& reason, std::uint64_t now) {
    // Acts in the Open state alone, so once an exit is out a second call queues nothing.
    OpenPosition* pos = state_.open();
    if (!pos) return;
    intents_.push_back(OrderIntent{OrderIntent::Exit{reason, ExitMethod::aggressive(), pos->size_btc}});
    // The watchdog's start is a timer stamp: the tick clock's (a trade's `now` is the exchange's).
    (void)now;
    // Built before the position is moved out, since it copies its size, entry price and direction.
    PendingExit pending{reason, pos->size_btc, pos->entry_price, tick_time_, pos->direction};
    // Taken into a local first: assigning `kind` destroys the Open alternative that `pos` points
    // into.
    OpenPosition position = std::move(*pos);
    state_.kind = PositionState::Exiting{std::move(position), std::move(pending)};
}

// Queues a cancel for each bracket order id still held; the ids stay on the position, which the
// callers discard afterwards.
void Strategy::leave_brackets(const OpenPosition& position) {
    if (position.resting_exit_id) bracket_cancels_.push_back(*position.resting_exit_id);
    if (position.tp_id) bracket_cancels_.push_back(*position.tp_id);
}

// `position` may refer into the current state, as it does for both fill handlers, so everything
// read from it comes before the state is replaced.
void Strategy::close_position(std::uint64_t timestamp, const OpenPosition& position) {
    // Brackets still resting would close part of the next position: they are cancelled too when
    // an aggressive exit closed this one.
    leave_brackets(position);
    // The cooldowns are measured on the tick clock; a close before the first tick has no other.
    last_exit_at_ = tick_time_ != 0 ? tick_time_ : timestamp;
    last_exit_direction_ = position.direction;
    // Ends the life of `position` when it lives in the state; nothing after this line may use it.
    state_.kind = PositionState::NoPosition{};
    reset_strength();
}

// A zero update time makes the next strength sample seed the average afresh, so the next position
// does not inherit this one's average or velocity.
void Strategy::reset_strength() {
    strength_ema_ = 0.0;
    prev_strength_ema_ = 0.0;
    strength_velocity_ = 0.0;
    strength_updated_at_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Fills and cancels

void Strategy::on_fill(const OrderEvent& event) {
    // An event that is neither an entry fill nor an exit fill is handled as a cancel or rejection.
    if (const auto* fill = event.entry_filled()) {
        on_entry_filled(*fill);
    } else if (const auto* fill = event.exit_filled()) {
        // While Open no exit of the strategy's own is pending, so an exit fill is taken as one of
        // the exchange-side brackets.
        if (state_.open()) {
            on_bracket_fill(*fill);
        } else if (state_.exiting()) {
            on_exit_filled(*fill);
        } else if (state_.entering()) {
            // No position to close: a late fill of an earlier position's exit. The entry under way
            // waits for its own fill.
            log::warn(kStrategyLogTarget, "exit fill while Entering — late fill of an earlier exit, entry kept",
                      {log::field("fill_price", fill->fill_price), log::field("fill_size", fill->fill_size)});
        } else {
            state_.kind = PositionState::NoPosition{};
        }
    } else {
        on_order_cancelled();
    }
}

// The first fill opens the position with the size and price actually filled; later ones are merged
// into it while it is Open.
void Strategy::on_entry_filled(const OrderEvent::EntryFilled& fill) {
    if (state_.is_no_position()) {
        log::error(kStrategyLogTarget, "BUG: entry fill received while NoPosition — ignoring",
                   {log::field("fill_price", fill.fill_price), log::field("fill_size", fill.fill_size),
                    log::field("direction", fill.direction)});
        return;
    }
    if (const auto* entering = state_.entering()) {
        OpenPosition pos;
        pos.params = entering->params;
        pos.entry_price = fill.fill_price;
        pos.size_btc = fill.fill_size;
        pos.notional = fill.fill_price * fill.fill_size;
        pos.opened_at = fill.timestamp;
        // The best price starts at the fill, while the stop stays where it was computed at signal
        // time, even if the fill price differs.
        pos.hwm = fill.fill_price;
        pos.current_stop = entering->stop_price;
        pos.initial_stop = entering->stop_price;
        pos.signal_snapshot = entering->signal_snapshot;
        pos.direction = entering->direction;
        state_.kind = PositionState::Open{std::move(pos)};
        return;
    }
    if (OpenPosition* pos = state_.open()) {
        const double old_size = pos->size_btc;
        pos->size_btc += fill.fill_size;
        pos->notional += fill.fill_price * fill.fill_size;
        // The notional sum gives the weighted entry: 1 coin at 100 plus 1 at 102 is 202 / 2 = 101.
        // The best price and the stop are left as they are, but later profit in bps is measured
        // from the new entry.
        pos->entry_price = pos->notional / pos->size_btc;
        log::info(kStrategyLogTarget, "late entry fill accumulated into open position (VWAP entry recalculated)",
                  {log::field("old_size", old_size), log::field("new_size", pos->size_btc),
                   log::field("entry_price", pos->entry_price), log::field("fill_size", fill.fill_size),
                   log::field("fill_price", fill.fill_price)});
    }
    // Exiting: a late entry fill does not change the exit under way.
}

// Handles a full or partial bracket fill without going through Exiting, since the exchange has
// already done the closing.
void Strategy::on_bracket_fill(const OrderEvent::ExitFilled& fill) {
    OpenPosition& pos = *state_.open();
    const double remaining = pos.size_btc - fill.fill_size;
    // A remainder within the dust tolerance, or below zero after an overfill, counts as closed, so
    // rounding cannot leave an unsellable scrap open.
    if (remaining > kSizeDust) {
        log::info(kStrategyLogTarget, fmt::format("partial resting exit fill — {} remaining, staying Open", remaining),
                  {log::field("fill_size", fill.fill_size), log::field("fill_price", fill.fill_price),
                   log::field("remaining", remaining)});
        // The entry price is kept, so the notional shrinks in step with the size.
        pos.size_btc = remaining;
        pos.notional = pos.entry_price * remaining;
        // Both brackets are placed again for the new size.
        pos.resting_exit_id.reset();
        // With an id missing, `check_brackets` queues a new placement without waiting for the
        // reprice interval, unless that bracket is disabled.
        pos.tp_id.reset();
        pos.resting_exit_price = 0.0;
        pos.tp_price = 0.0;
        return;
    }
    log::info(kStrategyLogTarget, "bracket exit filled — position closed",
              {log::field("fill_size", fill.fill_size), log::field("fill_price", fill.fill_price)});
    close_position(fill.timestamp, pos);
}

// Books a fill of the strategy's own exit: it closes the position, re-sends the rest or returns to
// Open, depending on the remainder and the exit reason.
void Strategy::on_exit_filled(const OrderEvent::ExitFilled& fill) {
    auto& exiting = *state_.exiting();
    OpenPosition& pos = exiting.position;
    const double original = pos.size_btc;
    const double remaining = original - fill.fill_size;
    if (!(remaining > kSizeDust)) {
        log::info(kStrategyLogTarget, "exit fully filled — position closed",
                  {log::field("fill_size", fill.fill_size), log::field("fill_price", fill.fill_price)});
        close_position(fill.timestamp, pos);
        return;
    }

    // Stops chase the remainder at once; for other reasons the position goes back to Open and the
    // exit checks decide again on the next trade.
    const bool reemit = reemits_on_partial_fill(exiting.pending.reason);
    log::info(kStrategyLogTarget,
              reemit ? "partial exit fill — re-emitting exit immediately" : "partial exit fill — reverting to Open",
              {log::field("fill_size", fill.fill_size), log::field("fill_price", fill.fill_price),
               log::field("remaining", remaining), log::field("original", original),
               log::field("reason", exiting.pending.reason)});
    pos.size_btc = remaining;
    pos.notional = pos.entry_price * remaining;
    if (reemit) {
        intents_.push_back(OrderIntent{OrderIntent::Exit{exiting.pending.reason, ExitMethod::aggressive(), remaining}});
        // The start time is left alone, so the watchdog counts from the first emission and
        // repeated partial fills cannot postpone it.
        exiting.pending.size_btc = remaining;
        return;
    }
    // Moved out before the assignment below, which destroys the Exiting alternative `pos` refers
    // to.
    OpenPosition reduced = std::move(pos);
    state_.kind = PositionState::Open{std::move(reduced)};
}

// Undoes the pending order's state. In Open or NoPosition there is nothing to undo, so a stray
// cancel has no effect.
void Strategy::on_order_cancelled() {
    if (state_.entering()) {
        // The entry timed out, was invalidated or was rejected: no cooldown starts.
        state_.kind = PositionState::NoPosition{};
        return;
    }
    if (auto* exiting = state_.exiting()) {
        log::warn(kStrategyLogTarget, "exit cancelled/rejected, reverting Exiting → Open",
                  {log::field("pending.reason", exiting->pending.reason),
                   log::field("size_btc", exiting->position.size_btc)});
        OpenPosition position = std::move(exiting->position);
        // The position is still held, so it must return to Open, where the next trade's exit
        // checks can emit a new exit.
        state_.kind = PositionState::Open{std::move(position)};
    }
}

// ---------------------------------------------------------------------------------------------
// Watchdog

void Strategy::on_tick(std::uint64_t now) {
    if (const auto* entering = state_.entering()) {
        const std::uint64_t elapsed = elapsed_since(now, entering->submitted_at);
        // Frees the strategy when no fill or cancel arrives; otherwise Entering would block new
        // entries for good.
        if (elapsed >= kWatchdogUs) {
            log::error(kStrategyLogTarget, "strategy stuck in Entering for >60s, force-resetting to NoPosition",
                       {log::field("elapsed_secs", elapsed / 1'000'000)});
            state_.kind = PositionState::NoPosition{};
        }
        return;
    }
    if (auto* exiting = state_.exiting()) {
        if (exiting->pending.started_at == 0) exiting->pending.started_at = now;  // emitted before the first tick
        const std::uint64_t elapsed = elapsed_since(now, exiting->pending.started_at);
        if (elapsed >= kWatchdogUs) {
            log::error(kStrategyLogTarget, "strategy stuck in Exiting for >60s, reverting to Open",
                       {log::field("elapsed_secs", elapsed / 1'000'000),
                        log::field("pending.reason", exiting->pending.reason)});
            // Goes back to Open, not NoPosition: without a closing fill the position must be
            // assumed held, and its stop has to be watched again.
            OpenPosition position = std::move(exiting->position);
            state_.kind = PositionState::Open{std::move(position)};
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Account updates and adoption

ReconcileOutcome Strategy::reconcile_position(double szi, double entry_px, double stop_bps, double price,
                                              std::uint64_t timestamp) {
    // The sign of `szi` carries the side and its magnitude the size.
    const double a = std::fabs(szi);
    // With an order out, the account's size may already include a fill not yet booked here, so
    // correcting now could count it twice.
    if (state_.entering() || state_.exiting()) return {ReconcileOutcome::Busy{}};

    if (OpenPosition* pos = state_.open()) {
        if (!(a > kSizeDust)) {
            // The exchange has no position; no exit time is recorded, so no cooldown follows.
            leave_brackets(*pos);
            state_.kind = PositionState::NoPosition{};
            reset_strength();
            return {ReconcileOutcome::ForceClosed{}};
        }
        // Sizes within the dust tolerance count as equal, and then a differing entry price is not
        // taken over either.
        if (std::fabs(pos->size_btc - a) <= kSizeDust) return {ReconcileOutcome::InSync{}};
        const double old_size = pos->size_btc;
        // The exchange's entry price too: a part filled late moves it, and the trailing stop's base
        // and the trade's profit follow it.
        if (positive_finite(entry_px)) pos->entry_price = entry_px;
        // `params` keeps the figures of the original entry; only the live size, entry price and
        // notional are corrected.
        pos->size_btc = a;
        pos->notional = pos->entry_price * a;
        // A larger position is held at a higher leverage: its stop comes as near as `stop_bps`
        // from the entry if it lay further, never further than it was.
        if (a > old_size && positive_finite(stop_bps))
            ratchet_stop(*pos, stop_price(pos->direction, pos->entry_price, stop_bps));
        return {ReconcileOutcome::SizeCorrected{old_size, a}};
    }

    // Adoption needs a real size and a positive entry price, since the stop and the notional are
    // built from both.
    if (!(a > kSizeDust) || !(entry_px > 0.0)) return {ReconcileOutcome::InSync{}};

    const Direction dir = szi > 0.0 ? Direction::Long : Direction::Short;
    const double notional = a * entry_px;
    const double stop = stop_price(dir, entry_px, stop_bps);
    // 2 coins at 100 with a 25 bps stop risk 200 × 25 / 10 000 = 0.5. Fees are not included for an
    // adopted position, and its fee fields stay 0.
    const double loss = notional * stop_bps / 10'000.0;

    OpenPosition pos;
    pos.params.notional = notional;
    pos.params.size_btc = a;
    pos.params.stop_distance_bps = stop_bps;
    pos.params.stop_loss_amount = loss;
    pos.params.total_loss_on_stop = loss;
    pos.entry_price = entry_px;
    pos.size_btc = a;
    pos.notional = notional;
    pos.opened_at = timestamp;
    // Starts at the entry price because the true best price is unknown; the update below moves it
    // if the current price is better, and may activate the trail at once.
    pos.hwm = entry_px;
    pos.current_stop = stop;
    pos.initial_stop = stop;
    // A Flat direction with no pattern or confidence records that no signal of this strategy
    // opened the position.
    pos.signal_snapshot = SignalSnapshot{Direction::Flat, std::nullopt, std::nullopt};
    pos.direction = dir;
    // Before the first trade the last price is 0: trailing from it would put a short's stop at 0.
    if (positive_finite(price)) update_stop(TrailingParams::from(config_), pos, price);
    state_.kind = PositionState::Open{std::move(pos)};
    return {ReconcileOutcome::Adopted{dir, entry_px, a}};
}

// Installs the given state whole, whichever alternative it holds, and refuses when a position or
// order is already tracked, which would be overwritten.
void Strategy::adopt_position(PositionState state) {
    if (!state_.is_no_position()) {
        log::warn(kStrategyLogTarget, "adopt_position called while not NoPosition — ignoring");
        return;
    }
    state_ = std::move(state);
}

// ---------------------------------------------------------------------------------------------
// Intents that were never sent

void Strategy::withdraw_unsent() {
    // Returns to the state before the intent without starting a cooldown; the queued intents
    // themselves are not touched here.
    if (state_.entering()) {
        state_.kind = PositionState::NoPosition{};
        return;
    }
    if (auto* exiting = state_.exiting()) {
        // Its stop, trailing state and bracket ids come back with it, so the exit checks resume
        // where they left off.
        OpenPosition position = std::move(exiting->position);
        state_.kind = PositionState::Open{std::move(position)};
    }
}

}  // namespace kelvane::strategy
