// The engine's trading half: ticks and the once-a-second evaluation, the exchange checks of
// timed-out orders, fills and cancels, account updates, adoption at start and the fill path.
#include "core/engine/dispatch.hpp"

#include "core/orders/brackets.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvane::engine {

namespace log = platform::log;
using delta::Direction;
using orders::ExitMethod;
using orders::OrderEvent;
using platform::rt::Task;

namespace {

// The engine as the bracket steps see it: the open position, the latest quote, the telemetry.
class EngineBrackets final : public orders::BracketHost {
public:
    explicit EngineBrackets(Engine& engine) : engine_(engine) {}
    strategy::OpenPosition* open_position() override { return engine_.strategy().state().open(); }
    double best_bid() const override { return engine_.bid(); }
    double best_ask() const override { return engine_.ask(); }
    void send_order_telemetry(telemetry::OrderTelemetry record) override {
        engine_.send_order_telemetry(std::move(record));
    }

private:
    Engine& engine_;
};

double direction_sign(Direction d) {
    switch (d) {
        case Direction::Long: return 1.0;
        case Direction::Short: return -1.0;
        case Direction::Flat: return 0.0;
    }
    return 0.0;
}

// "LONG", "SHORT", "FLAT": the notifications' form.
std::string_view upper_text(Direction d) {
    switch (d) {
        case Direction::Long: return "LONG";
        case Direction::Short: return "SHORT";
        case Direction::Flat: return "FLAT";
    }
    return "FLAT";
}

std::string pattern_text(const strategy::SignalSnapshot& s) {
    return s.pattern ? std::string(setups::text(*s.pattern)) : std::string("unknown");
}

}  // namespace

// ---- ticks ----

Task<void> Engine::on_tick(std::uint64_t now) {
    now_ = now;
    orders_.tick_time = now;
    strategy_.set_tick_time(now);
    for (const windowing::ClosedWindow& w : windows_.on_tick(now))
        if (log::enabled(log::Level::Debug))
            log::debug(kDispatchLogTarget, "window completed (tick)",
                       {log::field("kind", w.kind), log::field("index", int(w.id))});
    const processors::VwapChanges vwap_changes = vwap_.on_tick(now);
    if (!warmed_up_) {
        log_warmup_progress(now);
        // Orders and positions are followed warm or not: an exit of a position adopted at start
        // must time out and be checked with the exchange like any other.
        if (!tracking()) co_return;
    } else {
        pending_flags_.merge(vwap_changes);
        if (now > last_eval_time_ && now - last_eval_time_ > kEvaluationPeriodUs) evaluate(now);
    }

    // While only the exchange's word can settle the entry, the strategy stays Entering: the watchdog
    // would free it for a second entry while the exchange may hold the first.
    if (!(orders_.entry_awaits_exchange(now) && strategy_.state().entering())) strategy_.on_tick(now);
    orders_.on_tick(now);

    if (orders_.pending_cancel) co_await orders_.submit_pending_cancel();

    if (orders_.entry_needs_verification(now)) {
        co_await orders_.verify_entry_timeout(now);
        apply_manager_word();
    }
    if (orders_.exit_needs_verification(now)) {
        co_await orders_.verify_exit_timeout(now);
        apply_manager_word();
    }
    apply_queued_events();
    if (position_check_) co_await check_exchange_position();
    if (!pending_rows_.empty()) co_await price_pending_rows();
    if (drain_waiting()) co_await drain(now);
    if (!warmed_up_) co_return;
    publish_snapshot(now);
    heartbeat(now);
}

bool Engine::tracking() const {
    return orders_.pending_entry || orders_.pending_exit || orders_.pending_cancel || position_check_ ||
           !orders_.events().empty() || !strategy_.state().is_no_position() || !pending_rows_.empty();
}

void Engine::evaluate(std::uint64_t now) {
    if (velocity_ref_time_ != 0 && velocity_ref_ema_ != 0.0 && now > velocity_ref_time_) {
        const double dt = static_cast<double>(now - velocity_ref_time_) / 1'000'000.0;
        price_velocity_bps_ = (price_ema_ - velocity_ref_ema_) / velocity_ref_ema_ * 10'000.0 / dt;
    }
    velocity_ref_ema_ = price_ema_;
    velocity_ref_time_ = now;

    const ChangeFlags flags = std::exchange(pending_flags_, ChangeFlags{});
    if (flags.any()) {
        evaluator_.update(setups::SetupReadings{
            obi_.outputs(), vwap_.outputs(), amro_.outputs(), cdm_.outputs(), vpin_.outputs(), sweep_.outputs(),
            wallet_flow_.outputs(), rsi_1m_.rsi, rsi_5m_.rsi, rsi_15m_.rsi, rsi_30m_.rsi, volatility_.outputs(),
            flow_.outputs(), last_price_, now, price_velocity_bps_, spread_bps_});
    }

    if (trades_since_eval_ == 0) {
        stale_seconds_ += 1;
        if (stale_seconds_ == kStaleAlarmStreak) {
            log::error(kDispatchLogTarget, "no trades received for 30 seconds — feed may be dead",
                       {log::field("streak", stale_seconds_)});
            feed_stale_ = true;
        }
        if (feed_stale_ && stale_seconds_ % kStaleReminderEvery == 0)
            log::warn(kDispatchLogTarget, "feed still stale, waiting for reconnect",
                      {log::field("streak", stale_seconds_)});
    } else {
        if (feed_stale_) {
            log::info(kDispatchLogTarget, "feed recovered — trades flowing again",
                      {log::field("stale_seconds", stale_seconds_)});
            feed_stale_ = false;
        }
        stale_seconds_ = 0;
    }

    const bool suppressed = entry_suppressed_since_ != 0 && now >= entry_suppressed_since_ &&
                            now - entry_suppressed_since_ < kEntrySuppressionUs;
    // No entry either while the exchange may hold a position the engine has not yet checked.
    if (!feed_stale_ && !orders_.pending_entry && !position_check_ && !suppressed) {
        strategy_.on_signal_change(strategy::SignalContext{evaluator_.result(), bid_, ask_, sweep_.outputs(),
                                                           last_price_, now, equity_, price_velocity_bps_});
    }
    last_eval_time_ = now;
    trades_since_eval_ = 0;
}

void Engine::heartbeat(std::uint64_t now) {
    if (now < last_heartbeat_time_ || now - last_heartbeat_time_ <= kHeartbeatPeriodUs) return;
    last_heartbeat_time_ = now;
    const strategy::PositionState& state = strategy_.state();
    std::string_view pos_dir = "none";
    double pos_size = 0.0, pos_entry = 0.0, pos_pnl = 0.0;
    auto dir_text = [](Direction d) -> std::string_view { return d == Direction::Flat ? "none" : delta::text(d); };
    if (const auto* e = state.entering()) {
        pos_dir = dir_text(e->direction);
        pos_size = e->size;
        pos_entry = e->price;
    } else if (const auto* o = state.open()) {
        pos_dir = dir_text(o->direction);
        pos_size = o->size_btc;
        pos_entry = o->entry_price;
        if (o->entry_price != 0.0) {
            const double bps = (last_price_ - o->entry_price) / o->entry_price * 10'000.0;
            pos_pnl = o->direction == Direction::Long ? bps : -bps;
        }
    } else if (const auto* x = state.exiting()) {
        pos_dir = dir_text(x->position.direction);
        pos_size = x->position.size_btc;
        pos_entry = x->position.entry_price;
    }
    const auto& setup = evaluator_.setup();
    log::info(kDispatchLogTarget, "heartbeat",
              {log::fixed("price", last_price_, 2), log::field("signal", evaluator_.direction()),
               log::field("setup", setup ? setups::text(setup->pattern) : std::string_view("none")),
               log::fixed("equity", equity_, 4),
               log::field("vol_regime", processors::debug_text(volatility_.outputs().vol_regime)),
               log::fixed("spread_bps", spread_bps_, 2), log::fixed("rsi14_1m", rsi_1m_.rsi, 1),
               log::fixed("rsi14_5m", rsi_5m_.rsi, 1), log::field("position", strategy::text(state)),
               log::field("pos_dir", pos_dir), log::fixed("pos_size", pos_size, 5),
               log::fixed("pos_entry", pos_entry, 1), log::fixed("pos_pnl_bps", pos_pnl, 1)});
}

void Engine::apply_queued_events() {
    orders_.take_events_into(queued_);
    for (const OrderEvent& e : queued_) {
        log::info(kDispatchLogTarget, "fill notification received", {log::field("notification", e)});
        apply_fill(e);
    }
    queued_.clear();
}

bool Engine::drain_waiting() const {
    const bool brackets_waiting = !signal_only_ && orders::brackets_waiting(orders_);
    return !strategy_.intents().empty() || orders_.exit_waiting() || brackets_waiting ||
           (signal_only_ && orders_.exit_unsent());
}

Task<void> Engine::drain(std::uint64_t now) {
    if (signal_only_ && orders_.exit_unsent()) withdraw_unsent_exit(now);
    if (!drain_waiting()) co_return;
    const bool dropping = signal_only_ && !strategy_.intents().empty();
    if (const auto* exiting = strategy_.state().exiting(); exiting && !signal_only_)
        position_exit_reason_ = orders::debug_text(exiting->pending.reason);
    co_await orders::drain_and_log_intents(*this, orders_, strategy_.intents(), now);
    if (dropping) withdraw_suppressed(now);
    // Refused exits the manager asked the exchange about: its answer applies now.
    apply_manager_word();
    if (std::exchange(orders_.position_in_doubt, false)) {
        // An exit refused as reduce-only: the position is asked of the exchange at once (the
        // refusal left the strategy Open), rather than left to the next tick while trades run on.
        owe_position_check(orders_.exchange_time, "an exit refused as reduce-only");
        co_await check_exchange_position();
    }
    // The exchange-side brackets; none in signal-only mode.
    if (signal_only_ || !orders::brackets_waiting(orders_)) co_return;
    EngineBrackets brackets(*this);
    co_await orders::drain_brackets(brackets, orders_, now);
}

void Engine::withdraw_suppressed(std::uint64_t now) {
    const strategy::PositionState& state = strategy_.state();
    // An entry nobody sent waits like a refused one; a position whose exit was not sent keeps its
    // exit checks quiet as long, instead of repeating the exit on every trade. Both pauses run on
    // the tick clock (a trade's `now` is the exchange's).
    (void)now;
    if (state.entering()) entry_suppressed_since_ = orders_.tick_time;
    else if (state.open() || state.exiting()) exit_suppressed_since_ = orders_.tick_time;
    strategy_.withdraw_unsent();
}

void Engine::withdraw_unsent_exit(std::uint64_t now) {
    // An exit the order manager held back (the pause after a refusal) when signal-only mode came
    // on: nothing will send it, so it goes the way of an exit dropped unsent.
    const std::uint64_t order_id = orders_.pending_exit->order_id;
    orders_.pending_exit.reset();
    log::info(kDispatchLogTarget, "[signal_only] unsent exit withdrawn",
              {log::field("order_id", order_id), log::field("ts", now)});
    const strategy::PositionState& state = strategy_.state();
    if (state.open() || state.exiting()) withdraw_suppressed(now);
}

// ---- fills, cancels and account updates ----

void Engine::route_fill(std::uint64_t oid, const std::optional<orders::Cloid>& cloid, std::uint64_t timestamp,
                        double price, double size, bool entry_side, Direction direction) {
    using orders::NamedOrder;
    orders_.exchange_time = std::max(orders_.exchange_time, timestamp);
    const NamedOrder named = orders_.named_order(cloid, oid);
    if (named == NamedOrder::EarlierEntry || named == NamedOrder::EarlierExit) {
        // An order the exchange's word concluded (its answer, a check, the account stream): what
        // that word counted of its fills is not counted again.
        const double uncounted = orders_.uncovered_part(cloid, oid, size);
        if (uncounted < size) {
            log::info(kDispatchLogTarget, "fill already counted from the exchange's word",
                      {log::field("oid", oid), log::field("fill_size", size), log::field("uncounted", uncounted)});
            last_fill_time_ = std::max(last_fill_time_, timestamp);
            if (!(uncounted > 0.0)) return;
            size = uncounted;
        }
    }
    switch (named) {
        case NamedOrder::PendingEntry: orders_.process_entry_fill(timestamp, price, size); return;
        case NamedOrder::PendingExit: orders_.process_exit_fill(timestamp, price, size); return;
        case NamedOrder::EarlierEntry: unmatched_entry_fill(timestamp, price, size, direction); return;
        case NamedOrder::EarlierExit: {
            // An earlier exit of this position (a part re-sent, or one a failed check gave up)
            // counts against the exit under way; one of an earlier position never does.
            const bool this_position = orders_.exit_of_current_position(cloid, oid);
            if (this_position && orders_.pending_exit) orders_.process_exit_fill(timestamp, price, size);
            else unmatched_exit_fill(oid, timestamp, price, size, this_position);
            return;
        }
        case NamedOrder::Unknown: break;
    }
    // A fill naming no order the engine knows: its direction text and the order state decide.
    if (entry_side) {
        if (orders_.pending_entry) orders_.process_entry_fill(timestamp, price, size);
        else unmatched_entry_fill(timestamp, price, size, direction);
        return;
    }
    const auto& pending = orders_.pending_entry;
    if (!orders_.pending_exit && pending && pending->cancel_pending && pending->exchange_oid &&
        *pending->exchange_oid != oid) {
        // A late fill of an earlier exit (replayed after the account stream came back): it names
        // another exchange order than the pending entry, whose own fill is still to come.
        unmatched_exit_fill(oid, timestamp, price, size, false);
    } else if (!orders_.pending_exit && pending && pending->cancel_pending) {
        log::warn(kDispatchLogTarget, "fill raced cancel — routing as entry fill",
                  {log::field("fill_price", price), log::field("fill_size", size)});
        orders_.process_entry_fill(timestamp, price, size);
    } else if (orders_.pending_exit) {
        orders_.process_exit_fill(timestamp, price, size);
    } else {
        // A liquidation, a close by hand on the same account, or an exit of ours whose fill came
        // after its slot was given up.
        unmatched_exit_fill(oid, timestamp, price, size, true);
    }
}

void Engine::unmatched_exit_fill(std::uint64_t oid, std::uint64_t timestamp, double price, double size,
                                 bool this_position) {
    if (const auto& pending = orders_.pending_entry) {
        // The entry's exchange order id, "none" when its answer named none (an unknown outcome).
        log::warn(kDispatchLogTarget, "exit fill of another order while an entry is pending — not counted",
                  {log::field("oid", oid),
                   log::field("entry_oid", pending->exchange_oid ? std::to_string(*pending->exchange_oid) : "none"),
                   log::field("fill_price", price), log::field("fill_size", size)});
    } else {
        log::warn(kDispatchLogTarget, "exit fill matches no pending exit — checking exchange position",
                  {log::field("oid", oid), log::field("fill_price", price), log::field("fill_size", size)});
    }
    if (this_position) hold_exit_fill(size, price);
    // An account state from before this fill would not show it, as for any fill.
    last_fill_time_ = std::max(last_fill_time_, timestamp);
    owe_position_check(timestamp, "an unmatched exit fill");
}

void Engine::unmatched_entry_fill(std::uint64_t timestamp, double price, double size, Direction direction) {
    if (orders_.pending_entry) {
        log::warn(kDispatchLogTarget, "fill of an earlier entry while another entry is pending — not counted",
                  {log::field("order_id", orders_.pending_entry->order_id), log::field("fill_price", price),
                   log::field("fill_size", size)});
    } else {
        orders_.process_entry_fill(timestamp, price, size);  // its WARN: no pending entry to match
    }
    const strategy::OpenPosition* position = strategy_.state().position();
    if (position && direction != Direction::Flat && direction != position->direction)
        hold_exit_fill(std::min(size, position->size_btc), price);
    // The exchange holds a position the engine did not expect (an entry it gave up, or one whose
    // outcome it never learnt): it is read and adopted, so that it is not left without a stop. An
    // account state from before this fill would undo that, as for any fill.
    last_fill_time_ = std::max(last_fill_time_, timestamp);
    log::warn(kDispatchLogTarget, "entry fill without a pending entry — checking exchange position");
    owe_position_check(timestamp, "an unmatched entry fill");
}

void Engine::hold_exit_fill(double size, double price) {
    const strategy::OpenPosition* position = strategy_.state().position();
    if (!position || !(price > 0.0)) return;
    const double pnl = (price - position->entry_price) * size * direction_sign(position->direction);
    held_exit_fills_.add(size, price, pnl, taker_fee_ * size * price);
}

void Engine::owe_position_check(std::uint64_t fill_time, std::string_view cause) {
    if (position_check_) {
        // A further cause keeps the check's retry and its pause.
        position_check_->fill_time = std::max(position_check_->fill_time, fill_time);
        position_check_->cause = cause;
        return;
    }
    position_check_ = PositionCheck{fill_time, orders::CheckRetry{}, cause, false};
}

void Engine::await_account_state() {
    log::warn(kDispatchLogTarget, "account state unknown — entries wait until it has been read and reconciled");
    owe_position_check(0, "a start that could not read the account state");
}

void Engine::on_cancel_notice(const OrderEvent& e) {
    using orders::NamedOrder;
    const auto& cancelled = *e.order_cancelled();
    // A bracket is named by its current exchange order id only: every modify reports the order it
    // replaced as cancelled.
    const orders::BracketOrder bracket = orders_.bracket_named_by(cancelled.order_id);
    if (bracket == orders::BracketOrder::TakeProfit) {
        log::warn(kDispatchLogTarget, "TP ALO rejected by exchange (WebSocket), preserving stop trigger");
        orders_.take_profit_cloid.reset();
        orders_.take_profit_oid.reset();
        if (auto* open = strategy_.state().open()) {
            open->tp_disabled = true;
            open->tp_id.reset();
            open->tp_price = 0.0;
        }
        return;
    }
    if (bracket == orders::BracketOrder::StopTrigger) {
        // The trigger no longer rests: the strategy's own stop watches the price again. Like a
        // rejected take-profit, the bracket stays off for this position (no re-placing into the
        // same refusal on every trade).
        log::warn(kDispatchLogTarget, "stop trigger cancelled by exchange, clearing resting exit",
                  {log::field("order_id", orders_.pending_exit->order_id), log::field("oid", cancelled.order_id)});
        orders_.clear_rejected_exit();
        if (auto* open = strategy_.state().open()) {
            open->resting_exit_id.reset();
            open->resting_exit_price = 0.0;
            open->resting_exit_updated_at = 0;
            open->resting_exit_disabled = true;
        }
        return;
    }
    // Routed as fills are: by client order id, else by exchange order id. Only a notice naming no
    // order at all (no client order id, an exchange order id nobody knows) goes by the order state.
    const NamedOrder named = orders_.named_order(cancelled.cloid, cancelled.order_id);
    const bool unnamed = named == NamedOrder::Unknown && !(cancelled.cloid && !cancelled.cloid->is_zero());
    const auto& entry = orders_.pending_entry;
    const auto& x = orders_.pending_exit;
    const bool aggressive_exit = x && x->method.is<ExitMethod::Aggressive>();
    if ((named == NamedOrder::PendingEntry || unnamed) && entry) {
        if (entry->cancel_pending) orders_.confirm_entry_cancel(now_);
        else orders_.mark_entry_exchange_cancelled(now_);
    } else if ((named == NamedOrder::PendingExit || unnamed) && aggressive_exit) {
        if (x->submitted) {
            // The exchange reports the unfilled rest of an immediate-or-cancel exit as cancelled,
            // also after part of it filled: the fill accounting, its grace period and the position
            // check settle the slot, never this notice.
            log::info(kDispatchLogTarget, "exchange cancel of a submitted aggressive exit — left to fill accounting",
                      {log::field("order_id", x->order_id), log::fixed("filled_size", x->filled_size, 5)});
        } else {
            orders_.clear_rejected_exit();
        }
    } else if (!unnamed) {
        if (log::enabled(log::Level::Debug))
            log::debug(kDispatchLogTarget, "cancel notice of another order — nothing changes", {log::field("f", e)});
    } else {
        if (log::enabled(log::Level::Debug))
            log::debug(kDispatchLogTarget, "dropping duplicate OrderCancelled (no matching pending order)",
                       {log::field("f", e)});
    }
}

void Engine::take_fill(const OrderEvent& e) {
    if (const auto* entry = e.entry_filled()) {
        route_fill(entry->order_id, entry->cloid, entry->timestamp, entry->fill_price, entry->fill_size, true,
                   entry->direction);
    } else if (const auto* exit = e.exit_filled()) {
        route_fill(exit->order_id, exit->cloid, exit->timestamp, exit->fill_price, exit->fill_size, false);
    } else if (e.order_cancelled()) {
        on_cancel_notice(e);
    }
    apply_queued_events();
}

Task<void> Engine::on_fill(const OrderEvent& e) {
    take_fill(e);
    if (position_check_) co_await check_exchange_position();

    std::vector<orders::Cloid> cancels = std::exchange(strategy_.bracket_cancels(), {});
    for (const auto& cloid : cancels) {
        auto request = orders_.cancel_order(cloid);
        auto answer = co_await std::move(request);
        if (!answer)
            log::warn(kDispatchLogTarget, "failed to cancel surviving bracket order",
                      {log::field("error", answer.error()), log::field("cloid", cloid.to_string())});
        else
            log::info(kDispatchLogTarget, "cancelled surviving bracket order after position close",
                      {log::field("cloid", cloid.to_string())});
    }
    if (!cancels.empty()) {
        orders_.pending_exit.reset();
        orders_.pending_stop_price.reset();
        orders_.pending_take_profit.reset();
        orders_.pending_take_profit_price.reset();
        orders_.take_profit_cloid.reset();
        auto sweep = orders_.cancel_orphan_orders();
        auto swept = co_await std::move(sweep);
        if (!swept) log::warn(kDispatchLogTarget, "orphan order sweep failed", {log::field("error", swept.error())});
    }
    co_await drain(now_);
    if (!pending_rows_.empty()) co_await price_pending_rows();
}

Task<void> Engine::on_equity_update(const events::Event::EquityUpdate& u) {
    equity_ = u.equity;
    // The account stream runs on its own connection, unordered with the fills: a state older than
    // the newest fill applied would undo that fill.
    if (u.timestamp < last_fill_time_) {
        if (log::enabled(log::Level::Debug))
            log::debug(kDispatchLogTarget, "account state older than the last fill — reconciliation skipped",
                       {log::field("state_time", u.timestamp), log::field("last_fill_time", last_fill_time_)});
        co_return;
    }
    const bool applied =
        apply_exchange_word(orders::ExchangePosition{u.szi, u.entry_px, u.equity, u.leverage}, u.timestamp,
                            WordSource::Stream);
    if (position_check_ && applied && u.timestamp >= position_check_->fill_time) {
        // The stream's state, newer than what made the check owed, has been applied: no REST
        // question is needed after it.
        log::info(kDispatchLogTarget, "position check settled by the account stream",
                  {log::field("state_time", u.timestamp)});
        position_check_.reset();
    }
    // An exit the word re-sent for the rest goes out now, not on the next trade.
    if (drain_waiting()) co_await drain(now_);
    if (!pending_rows_.empty()) co_await price_pending_rows();
}

Task<void> Engine::check_exchange_position() {
    // While an order is out, its own news (answer, frames, its own check) comes first: the check
    // waits until it has settled, then reads the position as it is by then. An exit not sent yet
    // does not hold it back: the answer withdraws it.
    const bool order_out = orders_.pending_entry || (strategy_.state().exiting() && !orders_.exit_unsent());
    if (order_out) {
        if (!position_check_->wait_logged) {
            log::info(kDispatchLogTarget, "position check waits until the order under way settles",
                      {log::field("position", strategy::text(strategy_.state()))});
            position_check_->wait_logged = true;
        }
        co_return;
    }
    if (!position_check_->retry.due(orders_.tick_time)) co_return;
    auto query = orders_.query_position();
    auto reading = co_await std::move(query);
    if (!position_check_) co_return;
    if (!reading.position) {
        const std::uint64_t pause_s = position_check_->retry.fail(reading.returned_at);
        log::error(kDispatchLogTarget,
                   fmt::format("failed to check exchange position after {} — asking again in {}s",
                               position_check_->cause, pause_s),
                   {log::field("error", reading.position.error())});
        co_return;
    }
    const std::uint64_t fill_time = position_check_->fill_time;
    const orders::ExchangePosition& position = *reading.position;
    if (position.equity > 0.0) equity_ = position.equity;
    // The exchange has answered: the next exit is sized from its word, not held back by refusals.
    orders_.exit_refusals = 0;
    // The read is as new as the latest exchange time seen (an adopted position opens then).
    std::uint64_t read_at = std::max(fill_time, orders_.exchange_time);
    if (read_at == 0) read_at = orders_.tick_time;
    if (apply_exchange_word(position, read_at, WordSource::Check)) position_check_.reset();
}

strategy::ReconcileOutcome Engine::reconcile(double szi, double entry_px, std::uint64_t timestamp, double leverage) {
    if (const auto* open = strategy_.state().open()) {
        const Direction other = open->direction == Direction::Long ? Direction::Short : Direction::Long;
        if (orders::on_side(other, szi)) {
            // The exchange holds the other side: none of ours. The local position is closed and the
            // exchange's adopted with its stop at once; an exit from here would enlarge it.
            log::warn(kDispatchLogTarget, "reconciliation: exchange position has the opposite direction",
                      {log::field("local_direction", open->direction), log::field("exchange_szi", szi)});
            (void)reconcile_once(0.0, entry_px, timestamp);
        }
    }
    return reconcile_once(szi, entry_px, timestamp, leverage);
}

strategy::ReconcileOutcome Engine::reconcile_once(double szi, double entry_px, std::uint64_t timestamp,
                                                  double leverage) {
    std::optional<strategy::OpenPosition> before;
    if (const auto* open = strategy_.state().open()) before = *open;
    const double stop_bps = adopt_stop_bps(std::fabs(szi), entry_px, stop_bps_, leverage);
    const auto outcome = strategy_.reconcile_position(szi, entry_px, stop_bps, last_price_, timestamp);
    // Exit fills that matched no exit count once the exchange shows the position smaller or gone.
    // What the exchange shows gone beyond them counts in the trade too, priced when the trade is
    // written (the exchange's record of the exits' fills); the position's exits are accounted for,
    // so that their late frames never count it twice.
    const auto settle_held = [&](bool reduced, double gone) {
        const CloseTally held = std::exchange(held_exit_fills_, CloseTally{});
        if (!reduced) return;
        if (held.size > 0.0) {
            close_tally_.add(held.size, held.value / held.size, held.pnl, held.exit_fees);
            if (!equity_from_word_) equity_ += held.pnl - held.exit_fees;
        }
        const double unseen = gone - std::max(held.size, 0.0);
        if (unseen > orders::OrderManager::kFillTolerance) {
            close_tally_.unpriced += unseen;
            if (equity_from_word_) close_tally_.unpriced_charged += unseen;
        }
        orders_.mark_position_exits_accounted(orders_.position_id);
    };
    if (const auto* adopted = outcome.adopted()) {
        new_position();
        log::warn(kDispatchLogTarget, "reconciliation: adopted exchange position",
                  {log::field("direction", adopted->direction), log::field("entry_price", adopted->entry_price),
                   log::field("size_btc", adopted->size_btc)});
    } else if (outcome.is<strategy::ReconcileOutcome::ForceClosed>()) {
        log::warn(kDispatchLogTarget, "reconciliation: force-closed local position (exchange has none)");
        settle_held(true, before ? before->size_btc : 0.0);
        // Every position that ends is one trade: at the prices of the fills seen, and for the rest
        // at the exchange's record of its exits' fills.
        if (before) close_trade(*before, timestamp, position_exit_reason_.empty() ? "unknown" : position_exit_reason_);
        orders_.force_exit_as_closed(timestamp, last_price_);
        apply_queued_events();
    } else if (const auto* corrected = outcome.size_corrected()) {
        log::warn(kDispatchLogTarget, "reconciliation: corrected position size to match exchange",
                  {log::field("old_size", corrected->old_size), log::field("new_size", corrected->new_size)});
        settle_held(corrected->new_size < corrected->old_size, corrected->old_size - corrected->new_size);
    } else if (outcome.is<strategy::ReconcileOutcome::InSync>()) {
        settle_held(false, 0.0);
    }
    return outcome;
}

double Engine::position_leverage(double size, double entry_price, double leverage) const {
    // An isolated position's margin is its own: the account's equity says nothing of it.
    if (leverage > 0.0) return leverage;
    if (!(equity_ > 0.0) || !(size > 0.0) || !(entry_price > 0.0)) return 0.0;
    return size * entry_price / equity_;
}

double Engine::adopt_stop_bps(double size, double entry_price, double stop_bps, double leverage) const {
    leverage = position_leverage(size, entry_price, leverage);
    if (!(leverage > strategy_.config().max_leverage)) return stop_bps;
    return std::min(stop_bps, config::EngineConfig::stop_bps_for(leverage));
}

void Engine::new_position() {
    close_tally_ = CloseTally{};
    position_exit_reason_.clear();
    held_exit_fills_ = CloseTally{};
    orders_.exit_refusals = 0;
    orders_.position_id += 1;
}

void Engine::adopt_open_position(Direction direction, std::uint64_t entry_time, double entry_price, double size,
                                 double stop_bps, double leverage) {
    if (direction == Direction::Flat) return;
    // The position's own leverage may be beyond the run's: its stop then lies nearer.
    leverage = position_leverage(size, entry_price, leverage);
    stop_bps = adopt_stop_bps(size, entry_price, stop_bps, leverage);
    const double stop = direction == Direction::Long ? entry_price * (1.0 - stop_bps / 10'000.0)
                                                     : entry_price * (1.0 + stop_bps / 10'000.0);
    const double notional = entry_price * size;
    const double loss = notional * stop_bps / 10'000.0;
    log::info(kDispatchLogTarget, "adopting existing exchange position on startup",
              {log::field("direction", direction), log::field("entry_price", entry_price),
               log::field("size_btc", size), log::field("stop_price", stop)});
    strategy::OpenPosition pos;
    pos.direction = direction;
    pos.entry_price = entry_price;
    pos.size_btc = size;
    pos.notional = notional;
    pos.opened_at = entry_time;
    pos.hwm = entry_price;
    pos.current_stop = stop;
    pos.initial_stop = stop;
    pos.params.notional = notional;
    pos.params.size_btc = size;
    pos.params.leverage_used = leverage;
    pos.params.stop_distance_bps = stop_bps;
    pos.params.stop_loss_amount = loss;
    pos.params.total_loss_on_stop = loss;
    pos.signal_snapshot = strategy::SignalSnapshot{direction, std::nullopt, std::nullopt};
    if (strategy_.state().is_no_position()) new_position();
    strategy_.adopt_position(strategy::PositionState{strategy::PositionState::Open{std::move(pos)}});
}

void Engine::set_signal_only(bool enabled) {
    log::info(kDispatchLogTarget, "signal_only mode changed", {log::field("signal_only", enabled)});
    signal_only_ = enabled;
}

std::optional<orders::ExitingPosition> Engine::exiting() const {
    const auto* x = strategy_.state().exiting();
    if (!x) return std::nullopt;
    return orders::ExitingPosition{x->position.direction, x->pending.size_btc, x->pending.reason};
}

void Engine::send_order_telemetry(telemetry::OrderTelemetry record) { telemetry_.send(std::move(record)); }

// ---- the fill path ----

void Engine::apply_fill(const OrderEvent& e) {
    const strategy::PositionState& state = strategy_.state();
    if (const auto* entry = e.entry_filled()) {
        last_fill_time_ = std::max(last_fill_time_, entry->timestamp);
        send_order_telemetry(telemetry::OrderTelemetry{
            .timestamp = entry->timestamp, .coin = coin_, .event = "entry_filled", .order_id = entry->order_id,
            .side = entry->direction == Direction::Long ? "long" : "short", .price = entry->fill_price,
            .size = entry->fill_size, .order_type = "ioc_entry", .fill_price = entry->fill_price,
            .fill_size = entry->fill_size, .reason = {}, .pattern = {}, .confidence = {}});
        const double fee = taker_fee_ * entry->fill_price * entry->fill_size;
        if (!equity_from_word_) {
            equity_ -= fee;
            log::info(kDispatchLogTarget, "equity updated: entry fee deducted",
                      {log::fixed("fee", fee, 4), log::fixed("equity", equity_, 4)});
        }
        if (!state.open() && !state.exiting()) new_position();
        if (notifier_) {
            const auto* entering = state.entering();
            notifier_->entry_filled(upper_text(entry->direction), entry->fill_price,
                                    entry->fill_price * entry->fill_size,
                                    entering ? pattern_text(entering->signal_snapshot) : std::string("unknown"), coin_);
        }
        strategy_.on_fill(e);
        return;
    }
    if (const auto* fill = e.exit_filled()) {
        last_fill_time_ = std::max(last_fill_time_, fill->timestamp);
        const auto* exiting = state.exiting();
        send_order_telemetry(telemetry::OrderTelemetry{
            .timestamp = fill->timestamp, .coin = coin_, .event = "exit_filled", .order_id = fill->order_id,
            .side = exiting ? std::string(delta::text(exiting->position.direction)) : std::string("unknown"),
            .price = fill->fill_price, .size = fill->fill_size, .order_type = "ioc_exit",
            .fill_price = fill->fill_price, .fill_size = fill->fill_size,
            .reason = exiting ? orders::debug_text(exiting->pending.reason) : std::string(), .pattern = {},
            .confidence = {}});
        const strategy::OpenPosition* position = state.position();
        if (!position) {
            strategy_.on_fill(e);
            return;
        }
        const strategy::OpenPosition before = *position;
        const std::string exit_reason = exiting ? orders::debug_text(exiting->pending.reason) : std::string("unknown");
        // A part closed on the exchange's word alone has no price yet: it counts in the trade once
        // the exchange's record of fills (or, failing that, the market) prices it.
        const double unpriced =
            fill->fill_price > 0.0 ? std::clamp(fill->unpriced_size, 0.0, fill->fill_size) : fill->fill_size;
        const double priced_size = fill->fill_size - unpriced;
        close_tally_.unpriced += unpriced;
        if (equity_from_word_) close_tally_.unpriced_charged += unpriced;
        if (priced_size > 0.0) count_exit_part(before, priced_size, fill->fill_price);
        strategy_.on_fill(e);
        if (strategy_.state().is_no_position()) close_trade(before, fill->timestamp, exit_reason);
        return;
    }
    if (const auto* cancelled = e.order_cancelled()) {
        send_order_telemetry(telemetry::OrderTelemetry{
            .timestamp = now_, .coin = coin_, .event = "cancelled", .order_id = cancelled->order_id, .side = {},
            .price = 0.0, .size = 0.0, .order_type = {}, .fill_price = 0.0, .fill_size = 0.0,
            .reason = std::string(orders::debug_text(cancelled->reason)), .pattern = {}, .confidence = {}});
    }
    strategy_.on_fill(e);
}

void Engine::count_exit_part(const strategy::OpenPosition& position, double size, double price) {
    const double pnl = (price - position.entry_price) * size * direction_sign(position.direction);
    const double exit_fee = taker_fee_ * size * price;
    const double net = pnl - exit_fee;
    if (!equity_from_word_) {
        equity_ += net;
        log::info(kDispatchLogTarget, "equity updated: exit P&L applied",
                  {log::fixed("pnl", pnl, 4), log::fixed("exit_fee", exit_fee, 4), log::fixed("net", net, 4),
                   log::fixed("equity", equity_, 4)});
    }
    close_tally_.add(size, price, pnl, exit_fee);
    notify_exit_part(position, size, price, net);
}

void Engine::notify_exit_part(const strategy::OpenPosition& position, double size, double price, double net) {
    if (!notifier_) return;
    const double entry_fee = size * position.entry_price * taker_fee_;
    notifier_->exit_filled(notify::ExitNotice{
        .direction = std::string(upper_text(position.direction)), .pattern = pattern_text(position.signal_snapshot),
        .coin = coin_, .entry_price = position.entry_price, .exit_price = price, .notional = size * price,
        .pnl = net - entry_fee, .equity = equity_});
}

void Engine::close_trade(const strategy::OpenPosition& position, std::uint64_t exit_time, std::string exit_reason) {
    CloseTally tally = std::exchange(close_tally_, CloseTally{});
    if (!(tally.unpriced > orders::OrderManager::kFillTolerance)) {
        if (tally.size > 0.0) log::info(kDispatchLogTarget, "trade row priced", {log::field("price_source", "fills")});
        send_closed_trade(position, tally, exit_time, std::move(exit_reason));
        return;
    }
    // Part of the close has no price: the exchange's record of the fills of the position's exits
    // prices it (asked on the ticks, with the checks' retry while REST fails).
    PendingRow row{position, tally, exit_time, std::move(exit_reason), orders_.exits_of_position(orders_.position_id),
                   orders::CheckRetry{}, orders_.tick_time};
    log::info(kDispatchLogTarget, "trade row waits for the exchange's record of the exit fills",
              {log::fixed("unpriced", tally.unpriced, 5), log::field("exits", row.exits.order_ids.size())});
    pending_rows_.push_back(std::move(row));
}

void Engine::finish_row(PendingRow& row, double price, std::string_view source) {
    const strategy::OpenPosition& position = row.position;
    const double size = row.tally.unpriced;
    const double pnl = (price - position.entry_price) * size * direction_sign(position.direction);
    const double exit_fee = taker_fee_ * size * price;
    // What a reading's equity already counted is not charged again.
    const double uncharged = std::max(size - row.tally.unpriced_charged, 0.0) / size;
    equity_ += (pnl - exit_fee) * uncharged;
    row.tally.add(size, price, pnl, exit_fee);
    row.tally.unpriced = 0.0;
    row.tally.unpriced_charged = 0.0;
    log::info(kDispatchLogTarget, "trade row priced",
              {log::field("price_source", source), log::fixed("price", price, 4), log::fixed("size", size, 5),
               log::fixed("equity", equity_, 4)});
    notify_exit_part(position, size, price, pnl - exit_fee);
    send_closed_trade(position, row.tally, row.exit_time, row.exit_reason);
}

void Engine::finish_row_at_last_trade() {
    PendingRow& first = pending_rows_.front();
    const double price = last_price_ > 0.0 ? last_price_ : first.position.entry_price;
    finish_row(first, price, last_price_ > 0.0 ? "last_trade" : "entry_price");
    pending_rows_.erase(pending_rows_.begin());
}

Task<void> Engine::price_pending_rows() {
    // A stopped run asks nothing of the exchange: its rows are written when it ends.
    if (pending_rows_.empty() || stopping_) co_return;
    PendingRow& row = pending_rows_.front();
    const std::uint64_t now = orders_.tick_time;
    const auto give_up = [this] {
        log::warn(kDispatchLogTarget,
                  "the exchange's record of the exit fills could not be read — the trade row takes the last trade");
        finish_row_at_last_trade();
    };
    if (row.exits.order_ids.empty()) {
        // No exit of the engine's explains the close: nothing of the exchange's record to match.
        finish_row_at_last_trade();
        co_return;
    }
    if (row.retry.failed() && orders::elapsed_since(now, row.concluded_at) >= kRowPricingLimitUs) {
        give_up();
        co_return;
    }
    if (!row.retry.due(now)) co_return;
    auto read = orders_.query_fills_since(row.exits.since);
    auto answer = co_await std::move(read);
    if (pending_rows_.empty()) co_return;
    PendingRow& asked = pending_rows_.front();
    if (answer.fills) {
        // The exchange's record is its word on the fills: none of the position's exits there means
        // none of them closed it (a close by hand, a liquidation), and the market prices the rest.
        if (const auto price = exit_fills_price(asked, *answer.fills)) {
            finish_row(asked, *price, "exchange_fills");
            pending_rows_.erase(pending_rows_.begin());
        } else {
            log::warn(kDispatchLogTarget, "no fill of the position's exits in the exchange's record");
            finish_row_at_last_trade();
        }
        co_return;
    }
    if (orders::elapsed_since(answer.returned_at, asked.concluded_at) >= kRowPricingLimitUs) {
        give_up();
        co_return;
    }
    const std::uint64_t pause_s = asked.retry.fail(answer.returned_at);
    log::error(kDispatchLogTarget,
               fmt::format("failed to read the exchange's record of the exit fills — asking again in {}s", pause_s),
               {log::field("error", answer.error)});
}

std::optional<double> Engine::exit_fills_price(const PendingRow& row,
                                               const std::vector<quandrel::hypercore::types::Fill>& fills) const {
    double size = 0.0, value = 0.0, low = 0.0, high = 0.0;
    for (const auto& f : fills) {
        if (f.coin != coin_) continue;
        bool ours = std::find(row.exits.exchange_oids.begin(), row.exits.exchange_oids.end(), f.oid) !=
                    row.exits.exchange_oids.end();
        for (std::uint64_t id : row.exits.order_ids)
            if (f.cloid && *f.cloid == orders::order_cloid(id)) ours = true;
        if (!ours) continue;
        const auto px = f.px.to_f64();
        const auto sz = f.sz.to_f64();
        if (!(px > 0.0) || !(sz > 0.0) || !std::isfinite(px) || !std::isfinite(sz)) continue;
        low = size == 0.0 ? px : std::min(low, px);
        high = std::max(high, px);
        size += sz;
        value += sz * px;
    }
    if (!(size > 0.0)) return std::nullopt;
    // The part the frames and answers already priced is taken off; what is left is the unseen part.
    const double rest_size = size - row.tally.size;
    if (rest_size > orders::OrderManager::kFillTolerance) {
        const double rest_price = (value - row.tally.value) / rest_size;
        const double slack = 1e-9 * high;
        if (rest_price >= low - slack && rest_price <= high + slack) return std::clamp(rest_price, low, high);
    }
    return value / size;
}

void Engine::send_closed_trade(const strategy::OpenPosition& position, const CloseTally& tally,
                               std::uint64_t exit_time, std::string exit_reason) {
    const double size = tally.size > 0.0 ? tally.size : position.size_btc;
    const double exit_price = tally.size > 0.0 ? tally.value / tally.size : position.entry_price;
    const double entry_fee = taker_fee_ * position.entry_price * size;
    const double fees = entry_fee + tally.exit_fees;
    const auto& snapshot = position.signal_snapshot;
    telemetry_.send(telemetry::ClosedTrade{
        .entry_time = position.opened_at, .exit_time = exit_time,
        .direction = std::string(delta::text(position.direction)), .entry_price = position.entry_price,
        .exit_price = exit_price, .size = size, .notional = size * position.entry_price,
        .pnl = tally.pnl - fees, .fees = fees, .exit_reason = std::move(exit_reason),
        .setup_pattern = snapshot.pattern ? std::optional<std::string>(setups::text(*snapshot.pattern)) : std::nullopt,
        .confidence = snapshot.confidence ? std::optional<std::string>(setups::text(*snapshot.confidence)) : std::nullopt,
        .coin = coin_});
}

}  // namespace kelvane::engine
