/*
 * Follows one pending entry and one pending exit from intent to outcome. handle fills the pending
 * slots, process_entry_fill and process_exit_fill add up fills, and on_tick settles orders whose
 * waits have run out. Outcomes queue in events_ until take_events or take_events_into collects
 * them. The methods here send nothing themselves: they leave the slots, the cancel request and the
 * stop and take-profit requests to be picked up. A ring of remembered orders outlives the slots,
 * so that a late fill can still be matched to its order and not counted twice.
 */
#include "core/orders/order_manager.hpp"

#include "core/engine/setups/types.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvane::orders {

namespace log = platform::log;

namespace {

// Never returns 0, even with a clock at or before the epoch: a first_order_id of 0 means unset,
// and an order id of 0 marks an empty slot in remembered_.
std::uint64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
}

OrderEvent cancelled(std::uint64_t order_id, CancelReason reason) {
    return OrderEvent{OrderEvent::OrderCancelled{order_id, reason}};
}

}  // namespace

// A non-zero first_order_id fixes the numbering; otherwise it starts at the wall clock in
// milliseconds, so a later start begins from a different number. That matters because client order
// ids are derived from these ids. nonces is kept as a pointer and must outlive the manager.
OrderManager::OrderManager(quandrel::hypercore::http::ClientHandle client_, SignerHandle signer_,
                           OrderManagerSettings settings, quandrel::hypercore::utils::NonceSource& nonces)
    : client(std::move(client_)),
      signer(std::move(signer_)),
      coin(std::move(settings.coin)),
      user(settings.user),
      asset(settings.asset),
      units{settings.size_decimals, quandrel::hypercore::PriceTick{settings.max_price_decimals}},
      next_order_id(settings.first_order_id != 0 ? settings.first_order_id : wall_clock_ms()),
      entry_timeout_us(settings.entry_timeout_us),
      nonces_(&nonces) {
    events_.reserve(8);
}

std::vector<OrderEvent> OrderManager::take_events() { return std::exchange(events_, {}); }

// Swaps buffers instead of copying, so a caller that passes the same vector each time lets both
// keep their capacity. The clear must come first, or the caller's old events would land in events_
// and be delivered again.
void OrderManager::take_events_into(std::vector<OrderEvent>& out) {
    out.clear();
    out.swap(events_);
}

// Records the intent in the manager's state and returns; an order begun here is settled later by
// fills, an exchange notice or on_tick. An Enter while an entry is pending is dropped with a
// warning and no event, so the caller gets no answer for it.
void OrderManager::handle(const OrderIntent& intent, std::uint64_t now) {
    (void)now;  // the orders' timers are stamped on the tick clock
    if (const auto* enter = intent.enter()) {
        if (pending_entry) {
            log::warn(kManagerLogTarget, "ignoring Enter intent: already have pending entry");
            return;
        }
        const std::uint64_t order_id = take_order_id();
        log::info(kManagerLogTarget, "submitting IOC entry order",
                  {log::field("order_id", order_id), log::field("direction", enter->direction),
                   log::field("price", enter->price), log::field("size", enter->size),
                   log::field("pattern", engine::setups::text(enter->signal_snapshot.pattern)),
                   log::field("confidence", engine::setups::text(enter->signal_snapshot.confidence))});
        PendingEntryOrder entry;
        entry.order_id = order_id;
        entry.price = enter->price;
        // The rounded size becomes the target that process_entry_fill compares the fills with.
        entry.size = units.round_size(enter->size);
        entry.accepted_at = tick_time;
        entry.exchange_time_at_send = exchange_time;
        entry.direction = enter->direction;
        entry.signal = enter->signal_snapshot;
        pending_entry = entry;
        remember(order_id, Role::Entry);
        return;
    }
    if (const auto* exit = intent.exit()) {
        // An exit takes precedence over an entry still in flight. The entry's id is copied before
        // the reset because the event needs it, and the cancellation is queued before any event of
        // the new exit.
        if (pending_entry) {
            const std::uint64_t entry_id = pending_entry->order_id;
            pending_entry.reset();
            log::info(kManagerLogTarget, "cancelling pending entry for exit", {log::field("order_id", entry_id)});
            push_event(cancelled(entry_id, CancelReason::SignalInvalidated));
        }
        const std::uint64_t order_id = take_order_id();
        const double target = units.round_size(exit->size_btc);
        log::info(kManagerLogTarget,
                  exit->method.is<ExitMethod::StopMarket>() ? "queuing resting GTC limit exit"
                                                            : "submitting IOC market exit",
                  {log::field("order_id", order_id), log::field("reason", exit->reason),
                   log::field("target", target)});
        PendingExitOrder pending;
        pending.order_id = order_id;
        pending.method = exit->method;
        pending.size = target;
        pending.accepted_at = tick_time;
        pending_exit = pending;
        remember(order_id, Role::Exit);
        return;
    }
    if (intent.is_cancel_pending()) {
        if (!pending_entry) return;
        const std::uint64_t entry_id = pending_entry->order_id;
        pending_entry.reset();
        log::info(kManagerLogTarget, "cancelling pending entry (signal invalidated)",
                  {log::field("order_id", entry_id)});
        push_event(cancelled(entry_id, CancelReason::SignalInvalidated));
        return;
    }
    // These requests are single slots, not queues: a second update before the first is picked up
    // overwrites it, so only the latest price counts.
    if (const auto* update = intent.update_resting_exit()) {
        pending_stop_price = update->new_price;
    } else if (const auto* tp = intent.place_take_profit()) {
        pending_take_profit = TakeProfitRequest{tp->price, tp->size_btc};
    } else if (const auto* tp_update = intent.update_take_profit()) {
        pending_take_profit_price = tp_update->new_price;
    }
}

// Accumulates notional and size so that the entry can be reported once, at its volume-weighted
// price. Fills of 0.01 at 100 and 0.03 at 104 add up to a notional of 4.12 over 0.04, which gives
// 103. Until the target is reached, no event is queued.
void OrderManager::process_entry_fill(std::uint64_t timestamp, double fill_price, double fill_size) {
    if (!pending_entry) {
        log::warn(kManagerLogTarget, "ignoring orphan entry fill — no pending entry to match",
                  {log::field("fill_price", fill_price), log::field("fill_size", fill_size)});
        return;
    }
    auto& e = *pending_entry;
    e.filled_notional += fill_price * fill_size;
    e.filled_size += fill_size;
    e.last_fill_at = tick_time;
    log::info(kManagerLogTarget, "partial entry fill accumulated",
              {log::field("order_id", e.order_id), log::field("fill_price", fill_price),
               log::field("fill_size", fill_size), log::fixed("total_filled", e.filled_size, 5),
               log::fixed("target", e.size, 5)});
    // The tolerance absorbs floating-point error in the summed sizes; without it a full fill could
    // stay a hair below the target and wait for a timeout.
    if (!(e.filled_size >= e.size - kFillTolerance)) return;
    const PendingEntryOrder done = *pending_entry;
    pending_entry.reset();
    const double vwap = done.filled_notional / done.filled_size;
    log::info(kManagerLogTarget, "entry fully filled",
              {log::field("order_id", done.order_id), log::fixed("vwap_price", vwap, 2),
               log::fixed("total_size", done.filled_size, 5)});
    push_event(OrderEvent{OrderEvent::EntryFilled{done.order_id, vwap, done.filled_size, timestamp, done.direction}});
}

// Mirrors process_entry_fill for the exit: partial fills only accumulate, and a single ExitFilled
// at the volume-weighted price follows once the target is reached within the tolerance.
void OrderManager::process_exit_fill(std::uint64_t timestamp, double fill_price, double fill_size) {
    if (!pending_exit) {
        log::warn(kManagerLogTarget, "ignoring orphan exit fill — no pending exit to match",
                  {log::field("fill_price", fill_price), log::field("fill_size", fill_size)});
        return;
    }
    auto& x = *pending_exit;
    x.filled_notional += fill_price * fill_size;
    x.filled_size += fill_size;
    x.last_fill_at = tick_time;
    log::info(kManagerLogTarget, "partial exit fill accumulated",
              {log::field("order_id", x.order_id), log::field("fill_price", fill_price),
               log::field("fill_size", fill_size), log::fixed("total_filled", x.filled_size, 5),
               log::fixed("target", x.size, 5)});
    if (!(x.filled_size >= x.size - kFillTolerance)) return;
    const PendingExitOrder done = *pending_exit;
    pending_exit.reset();
    // A completed exit ends the run of refusals, so exit_send_due lets the next exit go out
    // without the retry wait.
    exit_refusals = 0;
    const double vwap = done.filled_notional / done.filled_size;
    log::info(kManagerLogTarget, "exit fully filled",
              {log::field("order_id", done.order_id), log::fixed("vwap_price", vwap, 2),
               log::fixed("total_size", done.filled_size, 5)});
    push_event(OrderEvent{OrderEvent::ExitFilled{done.order_id, vwap, done.filled_size, timestamp}});
}

// Settles the entry with what the fills have shown so far. Any filled size becomes an EntryFilled
// for that part alone, since a position exists even if the target was missed; with nothing filled,
// the entry is reported as cancelled with EntryTimeout. confirm_entry_cancel also ends here, so
// that reason covers confirmed cancels too.
void OrderManager::finalize_timed_out_entry(std::uint64_t now) {
    if (!pending_entry) return;
    const PendingEntryOrder e = *pending_entry;
    pending_entry.reset();
    if (e.filled_size > 0.0) {
        const double vwap = e.filled_notional / e.filled_size;
        log::info(kManagerLogTarget, "entry timed out with partial fills, finalizing as filled",
                  {log::field("order_id", e.order_id), log::fixed("vwap_price", vwap, 2),
                   log::fixed("filled_size", e.filled_size, 5), log::fixed("target_size", e.size, 5)});
        push_event(OrderEvent{OrderEvent::EntryFilled{e.order_id, vwap, e.filled_size, event_time(now), e.direction}});
    } else {
        push_event(cancelled(e.order_id, CancelReason::EntryTimeout));
    }
}

// Requires a pending entry with an answer, which check_entry_timeout has established. If the
// answer says 0.05 and the frames so far show 0.02, the entry opens at 0.05 and the other 0.03 is
// covered, so that uncovered_part discounts those frames when they arrive late.
void OrderManager::finalize_answered_entry(std::uint64_t now) {
    const PendingEntryOrder e = *pending_entry;
    pending_entry.reset();
    log::info(kManagerLogTarget, "entry answered filled — opening at the answered size",
              {log::field("order_id", e.order_id), log::fixed("answered", e.answered->size, 5),
               log::fixed("frames", e.filled_size, 5), log::fixed("price", e.answered->price, 2)});
    cover(e.order_id, e.answered->size - e.filled_size);
    push_event(OrderEvent{
        OrderEvent::EntryFilled{e.order_id, e.answered->price, e.answered->size, event_time(now), e.direction}});
}

void OrderManager::conclude_exit(double closed, std::uint64_t now, std::string_view source) {
    if (!pending_exit) return;
    const PendingExitOrder x = *pending_exit;
    pending_exit.reset();
    exit_refusals = 0;
    // Fills already counted set the lower bound, so unseen cannot become negative.
    closed = std::max(closed, x.filled_size);
    const double unseen = closed - x.filled_size;
    double value = x.filled_notional;
    double unpriced = 0.0;
    if (unseen > 0.0) {
        if (x.answered) value += unseen * x.answered->price;
        else unpriced = unseen;
        cover(x.order_id, unseen);
    }
    const double priced = closed - unpriced;
    // When no part has a price, dividing would give NaN; the price is then 0 and unpriced_size
    // equals the whole close.
    const double price = priced > 0.0 ? value / priced : 0.0;
    log::info(kManagerLogTarget, "exit concluded from the exchange's word",
              {log::field("order_id", x.order_id), log::fixed("closed", closed, 5),
               log::fixed("frames", x.filled_size, 5), log::fixed("target", x.size, 5),
               log::field("price_source", unseen > 0.0 && !x.answered ? "none" : source)});
    OrderEvent::ExitFilled fill{x.order_id, price, closed, event_time(now)};
    fill.unpriced_size = unpriced;
    push_event(OrderEvent{fill});
}

// Notes size that an event has already reported ahead of its fill frames. It has an effect only
// while the order is still in the ring; zero, negative and NaN sizes are ignored.
void OrderManager::cover(std::uint64_t order_id, double size) {
    if (!(size > 0.0)) return;
    for (auto& r : remembered_)
        if (r.order_id == order_id) r.covered += size;
}

// Returns the part of a fill frame that has not been reported yet and uses up the covered amount.
// With 0.03 covered, a frame of 0.02 returns 0 and leaves 0.01; a second frame of 0.02 then
// returns the remaining 0.01, unless that is below the tolerance. A fill of an unknown order comes
// back whole. Each call consumes cover, so call it once per frame.
double OrderManager::uncovered_part(const std::optional<Cloid>& cloid, std::uint64_t oid, double size) {
    const RememberedOrder* found = remembered(cloid, oid);
    if (found == nullptr || !(found->covered > 0.0)) return size;
    // remembered hands out a const pointer into this object's own ring, and this method is not
    // const, so writing through it is allowed.
    auto& r = const_cast<RememberedOrder&>(*found);
    const double counted = std::min(r.covered, size);
    r.covered -= counted;
    return size - counted < kFillTolerance ? 0.0 : size - counted;
}

// Keeps the entry open after the exchange's cancel, because fills of the same order may still be
// on their way. check_entry_timeout finalizes it after kCancelSafetyNetUs. A notice that finds a
// cancel already pending changes nothing, so repeats do not restart the wait.
void OrderManager::mark_entry_exchange_cancelled(std::uint64_t now) {
    if (!pending_entry || pending_entry->cancel_pending) return;
    log::info(kManagerLogTarget, "IOC cancelled by exchange, waiting for racing fills before finalizing",
              {log::field("order_id", pending_entry->order_id),
               log::fixed("filled_size", pending_entry->filled_size, 5)});
    pending_entry->cancel_pending = true;
    pending_entry->cancel_seen_at = tick_time;
    (void)now;
}

void OrderManager::confirm_entry_cancel(std::uint64_t now) {
    if (!pending_entry) return;
    log::info(kManagerLogTarget, "entry cancel confirmed by exchange",
              {log::field("order_id", pending_entry->order_id),
               log::fixed("filled_size", pending_entry->filled_size, 5)});
    if (pending_entry->fill_unseen()) {
        // The answer said it filled: what cancelled was its unfilled rest. Its fill frames or the
        // exchange's position settle it, never this notice.
        if (!pending_entry->cancel_seen_at) pending_entry->cancel_seen_at = tick_time;
        return;
    }
    // With no answered fill outstanding, the fills counted so far decide between filled and
    // cancelled.
    finalize_timed_out_entry(now);
}

// Frees the slot so that a new exit can be queued, and reports ExchangeReject. Unlike a completed
// exit, this leaves exit_refusals as it is, so a retry is still subject to the wait in
// exit_send_due.
void OrderManager::clear_rejected_exit() {
    if (!pending_exit) return;
    const std::uint64_t order_id = pending_exit->order_id;
    pending_exit.reset();
    log::warn(kManagerLogTarget, "clearing rejected exit order for recovery", {log::field("order_id", order_id)});
    push_event(cancelled(order_id, CancelReason::ExchangeReject));
}

// Used when the exchange shows no position although an exit is pending. The exit is reported as
// filled at its full target size, at the best price at hand: the answer first, then the last
// trade, then the stop's trigger.
void OrderManager::force_exit_as_closed(std::uint64_t now, double last_trade_price) {
    if (!pending_exit) return;
    const PendingExitOrder x = *pending_exit;
    pending_exit.reset();
    exit_refusals = 0;
    // Never price the close at 0: profit, telemetry and the notification are computed from it.
    // The exit's own answer, when it reported a fill, prices it best; else the market at the close.
    const auto* stop = std::get_if<ExitMethod::StopMarket>(&x.method.kind);
    const bool from_answer = x.answered.has_value();  // an answered fill has a positive price
    // The comparison already rejects NaN and 0, but infinity passes it, hence the extra check.
    const bool from_trade = last_trade_price > 0.0 && std::isfinite(last_trade_price);
    const double fallback_price = from_answer  ? x.answered->price
                                  : from_trade ? last_trade_price
                                  : stop       ? stop->trigger_price
                                               : 0.0;
    const std::string_view source = from_answer  ? "exit_answer"
                                    : from_trade ? "last_trade"
                                    : stop       ? "stop_trigger"
                                                 : "none";
    log::warn(kManagerLogTarget, "ghost position detected — no exchange position exists, forcing NoPosition",
              {log::field("order_id", x.order_id), log::field("fallback_price", fallback_price),
               log::field("price_source", source)});
    // Once marked, the order no longer passes exit_of_current_position, so a late fill is not
    // taken for a new close.
    mark_accounted(x.order_id);
    push_event(OrderEvent{OrderEvent::ExitFilled{x.order_id, fallback_price, x.size, event_time(now)}});
}

// restamp has to run before the checks: a timer still at 0 would be measured from zero and could
// expire on this very tick.
void OrderManager::on_tick(std::uint64_t now) {
    restamp(now);
    check_entry_timeout(now);
    check_exit_timeout(now);
}

// The branches go from the strongest evidence to the weakest: an answered fill, a cancel the
// exchange has reported, a cancel requested but unconfirmed, a partial fill gone quiet, and last
// the plain timeout. Each cancel branch returns even when it does nothing, so that the shorter
// rules below cannot settle the entry early.
void OrderManager::check_entry_timeout(std::uint64_t now) {
    if (!pending_entry) return;
    auto& e = *pending_entry;
    const std::uint64_t elapsed = elapsed_since(now, e.accepted_at);
    // The answer is the exchange's word on what filled: once its frames have stopped for the
    // grace (or never came), the entry opens at the answered size, never at the frames' smaller one.
    if (e.fill_unseen() && elapsed_since(now, e.last_fill_at.value_or(e.accepted_at)) >= kEntryFillGraceUs) {
        finalize_answered_entry(now);
        return;
    }
    if (e.cancel_pending && e.cancel_seen_at) {
        const std::uint64_t since_cancel = elapsed_since(now, *e.cancel_seen_at);
        // An answered fill that no frame showed is left to the exchange's word (the check).
        if (since_cancel >= kCancelSafetyNetUs && !e.fill_unseen()) {
            log::info(kManagerLogTarget, "IOC cancel safety net expired, finalizing",
                      {log::field("order_id", e.order_id), log::fixed("filled_size", e.filled_size, 5),
                       log::field("since_cancel_ms", since_cancel / 1000)});
            finalize_timed_out_entry(now);
        }
        return;
    }
    if (e.cancel_pending) {
        // The wait is counted from accepted_at, so the entry timeout is part of it. An entry
        // without fills is not cleared here: nothing proves that it missed, and
        // entry_awaits_exchange reports it for a check instead.
        if (elapsed >= entry_timeout_us + kCancelConfirmWaitUs && e.filled_size > 0.0 && !e.fill_unseen()) {
            log::warn(kManagerLogTarget, "entry cancel not confirmed after 10s, force-clearing with partial fills",
                      {log::field("order_id", e.order_id)});
            finalize_timed_out_entry(now);
        }
        return;
    }
    if (e.last_fill_at && e.filled_size > 0.0) {
        const std::uint64_t grace = elapsed_since(now, *e.last_fill_at);
        if (grace >= kEntryFillGraceUs) {
            log::info(kManagerLogTarget, "IOC partial fill grace period expired, finalizing",
                      {log::field("order_id", e.order_id), log::fixed("filled", e.filled_size, 5),
                       log::fixed("target", e.size, 5), log::field("grace_elapsed_ms", grace / 1000)});
            // This resets pending_entry, to which e refers, so the method must return before e is
            // read again.
            finalize_timed_out_entry(now);
            return;
        }
    }
    if (elapsed >= entry_timeout_us) {
        log::info(kManagerLogTarget, "entry order timed out, submitting cancel",
                  {log::field("order_id", e.order_id), log::field("total_elapsed", elapsed),
                   log::field("pattern", engine::setups::text(e.signal.pattern))});
        // A submitted order may be live at the exchange, so it gets a cancel request and stays
        // pending. One that was never sent has nothing to cancel and is settled at once.
        if (e.submitted) {
            pending_cancel = order_cloid(e.order_id);
            e.cancel_pending = true;
        } else {
            finalize_timed_out_entry(now);
        }
    }
}

// Settles a submitted exit whose fills have stopped short of the target. An exit not yet sent has
// no deadline here, and one without an answer or any fill stays pending for
// exit_needs_verification to judge.
void OrderManager::check_exit_timeout(std::uint64_t now) {
    if (!pending_exit) return;
    const auto& x = *pending_exit;
    if (!x.submitted) return;
    // What the answer reported filled is the exchange's word: once the frames have stopped for the
    // grace (or never came), the exit is concluded at the answered size, and a stop's rest goes
    // out at once.
    if (x.fill_unseen()) {
        if (elapsed_since(now, x.last_fill_at.value_or(x.accepted_at)) < kExitFillGraceUs) return;
        log::info(kManagerLogTarget, "exit answered filled — concluding at the answered size",
                  {log::field("order_id", x.order_id), log::fixed("answered", x.answered->size, 5),
                   log::fixed("frames", x.filled_size, 5), log::fixed("target", x.size, 5)});
        // An answer above the target is capped at the target; conclude_exit then raises the result
        // to the frames' total if that is larger.
        conclude_exit(std::min(x.answered->size, x.size), now, "exit_answer");
        return;
    }
    if (!x.last_fill_at || !(x.filled_size > 0.0)) return;
    if (elapsed_since(now, *x.last_fill_at) < kExitFillGraceUs) return;
    // x refers into pending_exit, so the order is copied before the reset. The check above
    // guarantees a filled size above 0 for the division.
    const PendingExitOrder done = x;
    pending_exit.reset();
    log::info(kManagerLogTarget, "exit IOC grace period expired, finalizing with partial fill",
              {log::field("order_id", done.order_id), log::fixed("filled", done.filled_size, 5),
               log::fixed("target", done.size, 5)});
    push_event(OrderEvent{OrderEvent::ExitFilled{done.order_id, done.filled_notional / done.filled_size,
                                                 done.filled_size, event_time(now)}});
}

// Replaces timers of 0, taken while the tick clock had no value yet, with the current time. Timers
// already set are left alone, so calling this on each tick does not extend a wait.
void OrderManager::restamp(std::uint64_t now) {
    const auto stamp = [now](std::uint64_t& t) {
        if (t == 0) t = now;
    };
    if (pending_entry) {
        stamp(pending_entry->accepted_at);
        if (pending_entry->last_fill_at) stamp(*pending_entry->last_fill_at);
        if (pending_entry->cancel_seen_at) stamp(*pending_entry->cancel_seen_at);
    }
    if (pending_exit) {
        stamp(pending_exit->accepted_at);
        if (pending_exit->last_fill_at) stamp(*pending_exit->last_fill_at);
    }
}

// True in the states where check_entry_timeout leaves the entry open because local knowledge
// cannot settle it: a cancel unconfirmed for too long with no fills or with an answered fill
// unseen, or a reported cancel whose answered fill has not shown up within the safety net. A check
// that failed keeps the answer true regardless of the timers.
bool OrderManager::entry_awaits_exchange(std::uint64_t now) const {
    if (!pending_entry) return false;
    const auto& e = *pending_entry;
    if (e.check.failed()) return true;
    const bool cancel_unconfirmed = e.cancel_pending && !e.cancel_seen_at &&
                                    (e.filled_size == 0.0 || e.fill_unseen()) &&
                                    elapsed_since(now, e.accepted_at) >= entry_timeout_us + kCancelConfirmWaitUs;
    const bool fill_unseen = e.cancel_seen_at && e.fill_unseen() &&
                             elapsed_since(now, *e.cancel_seen_at) >= kCancelSafetyNetUs;
    return cancel_unconfirmed || fill_unseen;
}

// The first operand is false without a pending entry, which protects the access in the second. due
// spaces out the checks.
bool OrderManager::entry_needs_verification(std::uint64_t now) const {
    return entry_awaits_exchange(now) && pending_entry->check.due(now);
}

// The first attempt may go at once; after a refusal the next has to wait kExitRetryUs, measured on
// the tick clock.
bool OrderManager::exit_send_due() const {
    return exit_refusals == 0 || elapsed_since(tick_time, exit_refused_at) >= kExitRetryUs;
}

// Stop exits are left out: only an aggressive exit counts as waiting to be sent.
bool OrderManager::exit_unsent() const {
    return pending_exit && !pending_exit->submitted && pending_exit->method.is<ExitMethod::Aggressive>();
}

bool OrderManager::exit_waiting() const { return exit_unsent() && exit_send_due(); }

// Writes into a ring, so the oldest entry is overwritten once it is full, and fills of that order
// can no longer be matched. The current position_id is stored to tell this position's exits from
// those of earlier ones.
void OrderManager::remember(std::uint64_t order_id, Role role) {
    remembered_[remembered_next_] = RememberedOrder{order_id, role, std::nullopt, position_id, false, 0.0, exchange_time};
    remembered_next_ = (remembered_next_ + 1) % remembered_.size();
}

void OrderManager::forget(std::uint64_t order_id) {
    // Adding the size first keeps the subtraction from going below zero: in a ring of 4 with the
    // next slot at 0, the last one is (0 + 4 - 1) % 4 = 3.
    const std::size_t last = (remembered_next_ + remembered_.size() - 1) % remembered_.size();
    if (remembered_[last].order_id == order_id) {
        // The usual case: the order just remembered. Its place is taken by the next one.
        remembered_[last] = RememberedOrder{};
        remembered_next_ = last;
        return;
    }
    // An older order is blanked in place. The write position stays, because moving it back would
    // overwrite newer orders.
    for (auto& r : remembered_)
        if (r.order_id == order_id) r = RememberedOrder{};
}

// Applies mark_accounted's flag to all remembered exits of a position at once. Empty slots are
// skipped by their id of 0.
void OrderManager::mark_position_exits_accounted(std::uint64_t position) {
    for (auto& r : remembered_)
        if (r.order_id != 0 && r.role == Role::Exit && r.position == position) r.accounted = true;
}

// Collects the ids of a position's remembered exits. exchange_oids may be shorter than order_ids,
// since an order without a known exchange id adds none. since is the earliest record time, with 0
// meaning unset: times of 500, 300 and 700 give 300.
OrderManager::PositionExits OrderManager::exits_of_position(std::uint64_t position) const {
    PositionExits out;
    for (const auto& r : remembered_) {
        if (r.order_id == 0 || r.role != Role::Exit || r.position != position) continue;
        out.order_ids.push_back(r.order_id);
        if (r.exchange_oid) out.exchange_oids.push_back(*r.exchange_oid);
        if (out.since == 0 || r.recorded_at < out.since) out.since = r.recorded_at;
    }
    return out;
}

void OrderManager::mark_accounted(std::uint64_t order_id) {
    for (auto& r : remembered_)
        if (r.order_id == order_id) r.accounted = true;
}

// Tries the client order id first and falls back to the exchange's id, also when a given client id
// matches nothing. An all-zero client id counts as none. The pointer refers to a ring slot that a
// later remember can overwrite, so it should not be kept.
const OrderManager::RememberedOrder* OrderManager::remembered(const std::optional<Cloid>& cloid,
                                                              std::uint64_t oid) const {
    if (cloid && !cloid->is_zero()) {
        for (const auto& r : remembered_)
            if (r.order_id != 0 && order_cloid(r.order_id) == *cloid) return &r;
    }
    for (const auto& r : remembered_)
        if (r.order_id != 0 && r.exchange_oid == oid) return &r;
    return nullptr;
}

// Tells whether a fill closes part of the position held now. Exits of an earlier position, and
// those whose close has already been reported, do not qualify.
bool OrderManager::exit_of_current_position(const std::optional<Cloid>& cloid, std::uint64_t oid) const {
    const RememberedOrder* r = remembered(cloid, oid);
    return r != nullptr && r->role == Role::Exit && !r->accounted && r->position == position_id;
}

// Makes the order findable by exchange id for notices that carry no client id. Only the ring is
// updated here, not the pending slots.
void OrderManager::remember_exchange_oid(std::uint64_t order_id, std::uint64_t oid) {
    for (auto& r : remembered_)
        if (r.order_id == order_id) r.exchange_oid = oid;
}

// The pending slots are checked before the ring because handle remembers an order as soon as it
// accepts it. In the other order, a live order would be reported as an earlier one.
NamedOrder OrderManager::named_order(const std::optional<Cloid>& cloid, std::uint64_t oid) const {
    const auto earlier = [](Role role) { return role == Role::Entry ? NamedOrder::EarlierEntry : NamedOrder::EarlierExit; };
    if (cloid && !cloid->is_zero()) {
        if (pending_entry && order_cloid(pending_entry->order_id) == *cloid) return NamedOrder::PendingEntry;
        if (pending_exit && order_cloid(pending_exit->order_id) == *cloid) return NamedOrder::PendingExit;
    }
    if (pending_entry && pending_entry->exchange_oid == oid) return NamedOrder::PendingEntry;
    if (pending_exit && pending_exit->exchange_oid == oid) return NamedOrder::PendingExit;
    if (const RememberedOrder* r = remembered(cloid, oid)) return earlier(r->role);
    return NamedOrder::Unknown;
}

// Asks for a check of the position when a submitted exit has shown no fill for its waiting time.
// An exit with any fill is left to check_exit_timeout.
bool OrderManager::exit_needs_verification(std::uint64_t now) const {
    if (!pending_exit || !pending_exit->submitted || pending_exit->filled_size != 0.0) return false;
    // A stop trigger rests without fills by design until the price crosses it; reverting it to
    // Open would free its slot while it still rests, and its later fill would be an orphan.
    if (pending_exit->method.is<ExitMethod::StopMarket>()) return false;
    const std::uint64_t wait =
        pending_exit->method.is<ExitMethod::Aggressive>() ? kAggressiveExitVerifyUs : kOtherExitVerifyUs;
    return elapsed_since(now, pending_exit->accepted_at) >= wait;
}

}  // namespace kelvane::orders
