/*
 * Carries queued intents to the exchange, waiting for each answer before the next request goes
 * out. drain_and_log_intents lets the manager handle an intent, calls submit_entry_order if that
 * leaves an entry to send, and turns to a waiting exit after the last intent. The submit methods
 * read and update pending_entry and pending_exit, whose submitted flag keeps the same order from
 * being sent twice. An error alone does not mean that nothing was executed, so the drain reads
 * that flag before it settles a failed exit. The exit step ends by passing the queued events to
 * the host.
 */
#include "core/orders/order_submission.hpp"

#include "core/engine/setups/types.hpp"
#include "core/orders/order_request.hpp"
#include "platform/log.hpp"

#include <cmath>

namespace kelvane::orders {

namespace log = platform::log;
namespace types = quandrel::hypercore::types;
namespace api = quandrel::hypercore::types::api;
using platform::rt::Task;
using quandrel::Fallible;

namespace {

// The recorded price is the intent's own, without the 1 % that entry_order_request adds or takes
// off; exit_record stores the limit price instead.
telemetry::OrderTelemetry entry_record(const OrderManager& orders, const OrderIntent::Enter& enter,
                                       std::uint64_t now, std::string_view event, std::string reason) {
    auto r = order_record(orders, now, event, enter.direction, enter.price, enter.size, "ioc", std::move(reason));
    r.pattern = std::string(engine::setups::text(enter.signal_snapshot.pattern));
    r.confidence = std::string(engine::setups::text(enter.signal_snapshot.confidence));
    return r;
}

telemetry::OrderTelemetry exit_record(const OrderManager& orders, const ExitingPosition& pos, double limit_price,
                                      std::uint64_t now, std::string_view event, std::string reason) {
    return order_record(orders, now, event, pos.direction, limit_price, pos.size_btc, "ioc_exit", std::move(reason));
}

// An engine order (entry or exit): immediate-or-cancel under its order number.
Fallible<types::OrderRequest> ioc_request(const OrderManager& orders, bool is_buy, double limit_price, double size,
                                          bool reduce_only, std::uint64_t order_id) {
    return order_request(orders, order_cloid(order_id), is_buy, limit_price, size, reduce_only,
                         types::Limit{types::TimeInForce::Ioc});
}

// What a "filled" answer reported, when both its numbers are positive and finite.
std::optional<AnsweredFill> answered_fill(const api::StatusFilled& filled) {
    const double size = filled.total_sz.to_f64();
    const double price = filled.avg_px.to_f64();
    // Written as !(x > 0.0) so that NaN, for which the comparison is false, is turned away
    // together with zero and negatives; isfinite then catches infinity. Without a result here the
    // order still counts as submitted, only its answered fill stays empty.
    if (!(size > 0.0) || !std::isfinite(size) || !(price > 0.0) || !std::isfinite(price)) return std::nullopt;
    return AnsweredFill{size, price};
}

// Takes the manager's queued events and applies each, oldest first.
void apply_queued(SubmissionHost& host, OrderManager& orders) {
    for (const auto& event : orders.take_events()) host.apply_fill(event);
}

}  // namespace

Fallible<types::OrderRequest> entry_order_request(const OrderManager& orders, const PendingEntryOrder& entry) {
    // The limit is set through the reference price so that the order can cross the book: with a
    // price of 100 a long may pay up to 101 and a short may sell down to 99, before tick rounding.
    const bool is_buy = entry.direction == delta::Direction::Long;
    return ioc_request(orders, is_buy, entry.price * (is_buy ? 1.01 : 0.99), entry.size, false, entry.order_id);
}

Fallible<types::OrderRequest> exit_order_request(const OrderManager& orders, const PendingExitOrder& exit,
                                                 double signed_size, double limit_price) {
    // The sign only picks the side: -0.5 buys, and the size rule drops the sign, so 0.5 goes on
    // the wire.
    return ioc_request(orders, signed_size < 0.0, limit_price, signed_size, true, exit.order_id);
}

// Returns the client order id on success. A conversion error, or a failed request whose outcome is
// known, leaves the entry pending with submitted still false, so the guards below would let a
// later call send it; once submitted is true they refuse.
Task<OrderOutcome<Cloid>> OrderManager::submit_entry_order() {
    if (!pending_entry) co_return std::string("no pending entry to submit");
    if (pending_entry->submitted) co_return std::string("entry order already submitted for this attempt");
    auto req = entry_order_request(*this, *pending_entry);
    if (!req) co_return req.error();
    // Copied now because the next line moves the request away and the id is still needed for the
    // result.
    const Cloid cloid = req->cloid;
    auto request = client->place(*signer, single_order(std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    // The exchange may have executed the entry: it stays pending as submitted, so that its fills
    // count, its timeout sends a cancel and the position check settles it before it is given up
    // (no new entry meanwhile).
    const auto keep_unknown = [this] {
        if (!pending_entry) return;
        pending_entry->submitted = true;
        log::warn(kManagerLogTarget, "entry outcome unknown — keeping it pending until fills or the position check",
                  {log::field("order_id", pending_entry->order_id)});
    };
    if (!answer) {
        if (answer.error().outcome_unknown) keep_unknown();
        co_return answer.error().to_string();
    }
    if (answer->empty()) {
        keep_unknown();
        co_return std::string("exchange returned empty response for entry order");
    }
    // front() is valid because an empty answer has already returned. A refusal drops the entry at
    // once; its number is copied before reset() destroys the object holding it, since forget and
    // the event both need it.
    if (const auto* err = std::get_if<api::StatusError>(&answer->front().value)) {
        if (pending_entry) {
            const std::uint64_t order_id = pending_entry->order_id;
            pending_entry.reset();
            forget(order_id);
            push_event(OrderEvent{OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject}});
        }
        co_return fmt::format("entry order rejected: {}", err->message);
    }
    // Any status other than an error marks the entry submitted. A filled one, say 0.3 at 100.5,
    // gives the exchange number and an answered fill of {0.3, 100.5}; a resting one gives the
    // number alone. The fill is only noted here, not applied.
    if (pending_entry) {
        pending_entry->submitted = true;
        if (const auto* filled = std::get_if<api::StatusFilled>(&answer->front().value)) {
            pending_entry->exchange_oid = filled->oid;
            pending_entry->answered = answered_fill(*filled);
        } else if (const auto* resting = std::get_if<api::StatusResting>(&answer->front().value)) {
            pending_entry->exchange_oid = resting->oid;
        }
        if (pending_entry->exchange_oid) remember_exchange_oid(pending_entry->order_id, *pending_entry->exchange_oid);
    }
    co_return cloid;
}

// Done also covers refusals by the exchange, since this method deals with those itself. After an
// error the caller must look at pending_exit: if it is submitted, the exit may have run and stays
// pending; if it is there but not submitted, the caller still has to settle it.
Task<OrderOutcome<Done>> OrderManager::submit_exit_order(double signed_size, double limit_price) {
    if (!pending_exit) co_return std::string("no pending exit to submit");
    if (pending_exit->submitted) co_return std::string("exit order already submitted");
    auto req = exit_order_request(*this, *pending_exit, signed_size, limit_price);
    if (!req) co_return req.error();
    auto request = client->place(*signer, single_order(std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    if (!pending_exit) co_return std::string("no pending exit to submit");
    if (!answer) {
        // A failure with a known outcome changes no state here, not even exit_refusals; the drain
        // finds the exit unsubmitted and settles it.
        if (answer.error().outcome_unknown) {
            // The exchange may have executed the exit: keep it as submitted so that its fills
            // still count and the position check of a timed-out exit settles it.
            exit_refusals = 0;
            pending_exit->submitted = true;
            pending_exit->accepted_at = tick_time;
            log::warn(kManagerLogTarget, "exit outcome unknown — keeping it pending until fills or the position check",
                      {log::field("order_id", pending_exit->order_id)});
        }
        co_return answer.error().to_string();
    }
    const auto* refusal = answer->empty() ? nullptr : std::get_if<api::StatusError>(&answer->front().value);
    if (refusal) forget(pending_exit->order_id);  // a refused order cannot fill
    // The match is case-sensitive, and a refusal without this text is settled here. Returning Done
    // afterwards keeps the drain from settling the same refusal a second time.
    if (refusal && refusal->message.find("Reduce only") == std::string::npos) {
        log::error(kManagerLogTarget, "exit IOC rejected by exchange",
                   {log::field("order_id", pending_exit->order_id), log::field("error", refusal->message)});
        auto settle = settle_refused_exit();
        co_await std::move(settle);
        co_return Done{};
    }
    if (refusal) {
        // Nothing to reduce in the size asked: the position may be smaller, gone or the other side.
        // It is unknown, not gone: the exchange is asked, and its answer closes, corrects or adopts
        // it. The refusal counts in the row, so that no exit goes out on every trade meanwhile.
        const std::uint64_t order_id = pending_exit->order_id;
        pending_exit.reset();
        exit_refusals += 1;
        exit_refused_at = tick_time;
        position_in_doubt = true;
        log::warn(kManagerLogTarget, "exit refused as reduce-only — position unknown, asking the exchange",
                  {log::field("order_id", order_id), log::field("error", refusal->message)});
        push_event(OrderEvent{OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject}});
        co_return Done{};
    }
    exit_refusals = 0;
    if (answer->empty()) {
        // An accepted request without a status: the exit may have run, as above.
        pending_exit->submitted = true;
        pending_exit->accepted_at = tick_time;
        log::warn(kManagerLogTarget, "exit outcome unknown — keeping it pending until fills or the position check",
                  {log::field("order_id", pending_exit->order_id)});
        co_return std::string("exchange returned empty response for exit order");
    }
    const auto& status = answer->front();
    const std::uint64_t order_id = pending_exit->order_id;
    // A filled answer keeps the exit pending: its numbers go to answered and the exchange number
    // is remembered, but this method queues no fill event.
    if (const auto* filled = std::get_if<api::StatusFilled>(&status.value)) {
        pending_exit->submitted = true;
        pending_exit->accepted_at = tick_time;
        pending_exit->answered = answered_fill(*filled);
        remember_exchange_oid(order_id, filled->oid);
        log::info(kManagerLogTarget, "exit IOC accepted by exchange, awaiting WebSocket fill confirmation");
    } else {
        // Any status but filled, resting included, drops the exit and queues a cancellation. The
        // number was copied above because reset() destroys the exit.
        pending_exit.reset();
        log::warn(kManagerLogTarget, "unexpected exit IOC response — treating as no fill",
                  {log::field("order_id", order_id), log::field("other", api::debug_text(status))});
        push_event(OrderEvent{OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject}});
    }
    co_return Done{};
}

Task<void> drain_and_log_intents(SubmissionHost& host, OrderManager& orders, std::vector<OrderIntent>& queue,
                                 std::uint64_t now) {
    if (queue.empty() && !orders.exit_waiting()) co_return;
    // Takes the whole queue in one step, so the loop runs over a vector of its own and an intent
    // added to the queue while a request is awaited stays there for a later drain.
    std::vector<OrderIntent> intents = std::exchange(queue, {});
    // Returns before handle, so the manager is not told of these intents, and a waiting exit is
    // not sent either.
    if (host.signal_only()) {
        for (const auto& intent : intents)
            log::info(kDrainLogTarget, "[signal_only] order intent suppressed",
                      {log::field("intent", intent), log::field("ts", now)});
        co_return;
    }
    for (const auto& intent : intents) {
        if (log::enabled(log::Level::Debug))
            log::debug(kDrainLogTarget, "order intent emitted", {log::field("intent", intent), log::field("ts", now)});
        orders.handle(intent, now);
        const auto* enter = intent.enter();
        // Goes on only with an entry that is unsent and not being cancelled. If handle left no
        // pending entry, or an earlier one is already submitted, no telemetry is written for this
        // intent.
        if (!enter || !orders.pending_entry || orders.pending_entry->submitted || orders.pending_entry->cancel_pending)
            continue;
        // Written before the request, so a failing entry leaves two records, placed and then
        // rejected.
        host.send_order_telemetry(entry_record(orders, *enter, now, "placed", ""));
        auto submission = orders.submit_entry_order();
        auto result = co_await std::move(submission);
        if (result) {
            log::info(kDrainLogTarget, "entry order submitted successfully",
                      {log::field("cloid", result->to_string())});
        } else {
            log::error(kDrainLogTarget, "entry order not submitted — suppressing entries for 30s",
                       {log::field("error", result.error())});
            host.suppress_entries(now);
            host.send_order_telemetry(entry_record(orders, *enter, now, "rejected", result.error()));
        }
    }

    // While the exchange keeps refusing exits, the next one waits a second after the latest
    // refusal: an exit for every trade beyond the stop would spend the address's request budget.
    if (orders.exit_waiting()) {
        const auto pos = host.exiting();
        if (!pos) {
            log::error(kDrainLogTarget, "exit_needs_submission but strategy not in Exiting state — skipping");
            co_return;
        }
        const bool long_position = pos->direction == delta::Direction::Long;
        const double signed_size = long_position ? pos->size_btc : -pos->size_btc;
        // A long of 0.5 with the last trade at 100 gives +0.5 and a sell limit of 99; a short of
        // 0.5 gives -0.5 and a buy limit of 101.
        const double limit_price = host.last_price() * (long_position ? 0.99 : 1.01);
        const std::string reason = debug_text(pos->reason);
        host.send_order_telemetry(exit_record(orders, *pos, limit_price, now, "exit_placed", reason));
        auto submission = orders.submit_exit_order(signed_size, limit_price);
        auto result = co_await std::move(submission);
        if (result) {
            log::info(kDrainLogTarget, "exit IOC submitted, awaiting WebSocket fill confirmation",
                      {log::field("side", delta::text(pos->direction)), log::field("size", pos->size_btc),
                       log::field("limit_price", limit_price), log::field("exit_order_type", "ioc_exit")});
        } else {
            log::error(kDrainLogTarget, "exit order submission failed", {log::field("error", result.error())});
            host.send_order_telemetry(exit_record(orders, *pos, limit_price, now, "rejected", result.error()));
            // A failure after the request was sent left the exit pending as submitted; any other
            // failure is a refusal.
            if (orders.pending_exit && !orders.pending_exit->submitted) {
                auto settle = orders.settle_refused_exit();
                co_await std::move(settle);
            }
        }
        // Comes last so that the host sees events queued by the submission only after the exit's
        // state is updated and its telemetry sent.
        apply_queued(host, orders);
    }
}

}  // namespace kelvane::orders
