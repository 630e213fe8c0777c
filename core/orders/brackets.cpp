/*
 * Builds, sends and tracks the two reduce-only orders that protect an open position.
 * `drain_brackets` takes the queued requests from the order manager one by one, calls the matching
 * submit or reprice coroutine, and writes the outcome into the open position. The coroutines build
 * the request, await the exchange, and reduce its answer to accepted, rejected or empty before
 * touching the manager's own fields. State is thus kept twice, in the OrderManager for matching
 * exchange notices and in the OpenPosition for the strategy, and both must change together. Either
 * can change during an await, so each is looked up again afterwards.
 */
#include "core/orders/brackets.hpp"

#include "core/orders/order_request.hpp"
#include "core/orders/order_submission.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvane::orders {

namespace log = platform::log;
namespace types = quandrel::hypercore::types;
namespace api = quandrel::hypercore::types::api;
using platform::rt::Task;
using quandrel::Fallible;
using strategy::OpenPosition;

namespace {

// Positive for a long and negative for a short, so a short of 0.5 gives -0.5. The request builders
// below derive the closing side from this sign alone.
double signed_size_of(const OpenPosition& pos) {
    return pos.direction == delta::Direction::Long ? pos.size_btc : -pos.size_btc;
}

// Rejects the 0 that stands for "no quote yet" as well as NaN and infinity.
bool usable_quote(double px) { return std::isfinite(px) && px > 0.0; }

telemetry::OrderTelemetry bracket_record(const OrderManager& orders, const OpenPosition& pos, std::uint64_t now,
                                         std::string_view event, std::string_view order_type,
                                         std::string_view reason, double price) {
    return order_record(orders, now, event, pos.direction, price, pos.size_btc, order_type, std::string(reason));
}

// A bracket closes the position: reduce-only, on the side opposite to its signed size.
Fallible<types::OrderRequest> bracket_request(const OrderManager& orders, Cloid cloid, double limit_price,
                                              double signed_size, types::OrderTypePlacement order_type) {
    // The third argument is the buy flag: a short (negative size) is closed by buying, a long by
    // selling. The `true` marks the order reduce-only, so it cannot open or enlarge a position if
    // the size has shrunk meanwhile.
    return order_request(orders, cloid, signed_size < 0.0, limit_price, signed_size, true, std::move(order_type));
}

types::BatchModify single_modify(Cloid old_cloid, types::OrderRequest req) {
    types::BatchModify batch;
    batch.modifies.push_back(types::Modify{types::OidOrCloid{old_cloid}, std::move(req)});
    return batch;
}

// The first status of a place or modify answer.
struct Answer {
    enum class Kind { Accepted, Rejected, Empty } kind = Kind::Empty;
    std::optional<std::uint64_t> oid;  // the order's exchange id, when the status names one
    std::string message;               // the exchange's message of a rejection
};

// Every request in this file carries a single order, so only the first status matters. An empty
// list is kept apart from a rejection because it says nothing about what became of the order.
Answer read_answer(const std::vector<api::OrderResponseStatus>& statuses) {
    if (statuses.empty()) return {};
    const auto& status = statuses.front().value;
    if (const auto* err = std::get_if<api::StatusError>(&status)) return {Answer::Kind::Rejected, {}, err->message};
    if (const auto* resting = std::get_if<api::StatusResting>(&status))
        return {Answer::Kind::Accepted, resting->oid, {}};
    if (const auto* filled = std::get_if<api::StatusFilled>(&status)) return {Answer::Kind::Accepted, filled->oid, {}};
    // Any status other than an error, resting or filled still counts as accepted, but without an
    // exchange id. Callers then store an empty id and `bracket_named_by` cannot match that order.
    return {Answer::Kind::Accepted, {}, {}};
}

// The limit lies on the far side of the trigger so that the order can still fill after the price
// has moved on: a trigger at 100000 gives a selling limit of 99000 for a long and a buying limit
// of 101000 for a short.
double trigger_limit(double trigger_price, double signed_size) {
    return trigger_price * (signed_size >= 0.0 ? 0.99 : 1.01);
}

}  // namespace

// A post-only order that would trade at once is refused, so the price is moved to the near side of
// the book. A long asking 97000 while the best ask is 97050 gets 97050; a request for 97100 stays
// as it is.
double clamp_take_profit(double price, delta::Direction direction, double best_bid, double best_ask) {
    // NaN needs its own test: `std::max` and `std::min` return their first argument when the
    // comparison is false, which would pass the NaN on.
    if (direction == delta::Direction::Long && usable_quote(best_ask))
        return std::isnan(price) ? best_ask : std::max(price, best_ask);
    if (direction == delta::Direction::Short && usable_quote(best_bid))
        return std::isnan(price) ? best_bid : std::min(price, best_bid);
    // Reached when the quote for this direction is not usable. The price then goes out as
    // requested, even if it is NaN.
    return price;
}

Fallible<types::OrderRequest> trigger_order_request(const OrderManager& orders, Cloid cloid, double trigger_price,
                                                    double signed_size) {
    // The trigger is converted on its own because the Trigger type needs the wire value. The limit
    // is computed from the unrounded trigger price, not from the converted one.
    auto trigger_px = orders.units.price(trigger_price);
    if (!trigger_px) return Fallible<types::OrderRequest>::failure(trigger_px.error());
    return bracket_request(orders, cloid, trigger_limit(trigger_price, signed_size), signed_size,
                           types::Trigger{true, *trigger_px, types::TpSl::Sl});
}

Fallible<types::OrderRequest> take_profit_order_request(const OrderManager& orders, Cloid cloid, double price,
                                                        double signed_size) {
    // `Alo` makes the order add-liquidity-only: the exchange refuses it instead of letting it take
    // from the book.
    return bracket_request(orders, cloid, price, signed_size, types::Limit{types::TimeInForce::Alo});
}

// Tells which bracket, if any, an exchange notice with this id is about. The ids are optionals and
// an empty one equals no number, so a bracket whose id is unknown or was reset yields `None`. The
// stop is matched only after it was submitted.
BracketOrder OrderManager::bracket_named_by(std::uint64_t oid) const {
    if (pending_exit && pending_exit->submitted && pending_exit->method.is<ExitMethod::StopMarket>() &&
        pending_exit->exchange_oid == oid)
        return BracketOrder::StopTrigger;
    if (take_profit_cloid && take_profit_oid == oid) return BracketOrder::TakeProfit;
    return BracketOrder::None;
}

// Sends the pending stop trigger once. The client order id is derived from the pending exit's own
// order id, so the order can be recognised later without storing the client id separately. The
// checks up front keep out a missing exit, one of another method, and a second submission.
// Failures come back as text; only a rejection also changes the manager's state.
Task<OrderOutcome<Cloid>> OrderManager::submit_resting_exit_order(double signed_size, std::uint64_t now) {
    if (!pending_exit) co_return std::string("no pending resting exit to submit");
    const auto* stop = std::get_if<ExitMethod::StopMarket>(&pending_exit->method.kind);
    if (!stop) co_return std::string("pending exit is not a trigger order");
    if (pending_exit->submitted) co_return std::string("trigger exit order already submitted");
    const Cloid cloid = order_cloid(pending_exit->order_id);
    auto req = trigger_order_request(*this, cloid, stop->trigger_price, signed_size);
    if (!req) co_return req.error();
    // Both texts are taken now because the request is moved into the call below, while the log
    // line is written only after the answer.
    const std::string trigger_px = std::get<types::Trigger>(req->order_type).trigger_px.to_string();
    const std::string limit_px = req->limit_px.to_string();
    auto request = client->place(*signer, single_order(std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    // No answer does not prove that the order was not placed, so the pending exit is left in place
    // here, unlike after a rejection.
    if (!answer) co_return answer.error().to_string();
    const Answer a = read_answer(*answer);
    if (a.kind == Answer::Kind::Empty) co_return std::string("exchange returned empty response for trigger exit order");
    if (a.kind == Answer::Kind::Rejected) {
        // The order id must be read before the reset on the next line. The test is repeated
        // because the pending exit may have gone during the await.
        if (pending_exit) forget(pending_exit->order_id);  // a refused order cannot fill
        pending_exit.reset();
        co_return fmt::format("trigger exit rejected by exchange: {}", a.message);
    }
    (void)now;  // stamped on the tick clock
    if (pending_exit) {
        // From here on the drain no longer sends this exit, and `bracket_named_by` starts to
        // recognise its exchange id.
        pending_exit->submitted = true;
        pending_exit->accepted_at = tick_time;
        pending_exit->exchange_oid = a.oid;
    }
    log::info(kManagerLogTarget, "stop-market trigger exit placed on exchange",
              {log::field("cloid", cloid.to_string()), log::field("trigger_px", trigger_px),
               log::field("limit_px", limit_px)});
    co_return cloid;
}

// Moves the stop with one modify instead of a cancel and a new order, so there is no planned gap
// without a stop. The request carries the old client order id, which is why the same id is
// returned on success. On any failure nothing is changed here; the cleanup is left to
// `drain_brackets`.
Task<OrderOutcome<Cloid>> OrderManager::reprice_resting_exit(Cloid old_cloid, double new_price, double signed_size,
                                                             std::uint64_t now) {
    auto req = trigger_order_request(*this, old_cloid, new_price, signed_size);
    if (!req) co_return req.error();
    const std::string trigger_px = std::get<types::Trigger>(req->order_type).trigger_px.to_string();
    const std::string limit_px = req->limit_px.to_string();
    auto request = client->modify(*signer, single_modify(old_cloid, std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    if (!answer) co_return answer.error().to_string();
    const Answer a = read_answer(*answer);
    if (a.kind == Answer::Kind::Empty)
        co_return std::string("exchange returned empty response for repriced trigger exit");
    if (a.kind == Answer::Kind::Rejected)
        co_return fmt::format("repriced trigger exit rejected by exchange: {}", a.message);
    (void)now;  // stamped on the tick clock
    // The exit may have been settled or replaced by one of another method while the answer was
    // awaited. Only a stop trigger takes the new price.
    if (pending_exit && pending_exit->method.is<ExitMethod::StopMarket>()) {
        pending_exit->method = ExitMethod::stop_market(new_price);
        pending_exit->accepted_at = tick_time;
        // The modify cancelled the old order and placed a new one under the same client order id.
        if (pending_exit->submitted && order_cloid(pending_exit->order_id) == old_cloid)
            pending_exit->exchange_oid = a.oid;
    }
    log::info(kManagerLogTarget, "stop-market trigger exit repriced (atomic modify)",
              {log::field("old_cloid", old_cloid.to_string()), log::field("trigger_px", trigger_px),
               log::field("limit_px", limit_px)});
    co_return old_cloid;
}

// Places the take-profit under a newly taken order id. The id is used up even if the request
// cannot be built or is refused, so a later attempt goes out under another one. The manager's
// take-profit fields are written only after acceptance; until then they keep describing the
// previous order, if there was one.
Task<OrderOutcome<Cloid>> OrderManager::submit_tp_limit_order(double price, double signed_size, std::uint64_t now) {
    (void)now;
    const Cloid cloid = order_cloid(take_order_id());
    auto req = take_profit_order_request(*this, cloid, price, signed_size);
    if (!req) co_return req.error();
    const std::string limit_px = req->limit_px.to_string();
    auto request = client->place(*signer, single_order(std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    if (!answer) co_return answer.error().to_string();
    const Answer a = read_answer(*answer);
    if (a.kind == Answer::Kind::Empty) co_return std::string("exchange returned empty response for TP limit order");
    if (a.kind == Answer::Kind::Rejected) co_return fmt::format("TP limit rejected by exchange: {}", a.message);
    take_profit_cloid = cloid;
    take_profit_oid = a.oid;
    log::info(kManagerLogTarget, "take-profit ALO limit placed on exchange",
              {log::field("cloid", cloid.to_string()), log::field("limit_px", limit_px)});
    co_return cloid;
}

// Works like the stop's reprice: same client order id, new exchange id. The price must already be
// clamped to the book, since nothing here looks at the quotes.
Task<OrderOutcome<Cloid>> OrderManager::reprice_tp_limit(Cloid old_cloid, double price, double signed_size,
                                                         std::uint64_t now) {
    (void)now;
    auto req = take_profit_order_request(*this, old_cloid, price, signed_size);
    if (!req) co_return req.error();
    const std::string limit_px = req->limit_px.to_string();
    auto request = client->modify(*signer, single_modify(old_cloid, std::move(*req)), next_nonce());
    auto answer = co_await std::move(request);
    if (!answer) co_return answer.error().to_string();
    const Answer a = read_answer(*answer);
    if (a.kind == Answer::Kind::Empty) co_return std::string("exchange returned empty response for repriced TP limit");
    if (a.kind == Answer::Kind::Rejected)
        co_return fmt::format("repriced TP limit rejected by exchange: {}", a.message);
    // Updated only if the manager still follows this order. An answer without an exchange id
    // clears the old one, which the modify has made invalid.
    if (take_profit_cloid == old_cloid) take_profit_oid = a.oid;
    log::info(kManagerLogTarget, "take-profit ALO limit repriced (atomic modify)",
              {log::field("old_cloid", old_cloid.to_string()), log::field("limit_px", limit_px)});
    co_return old_cloid;
}

// The stop placement has no queue field of its own; it is read from a pending stop-market exit
// that was not submitted yet. The open position is not checked here, so this can be true while
// `drain_brackets` finds nothing it may do.
bool brackets_waiting(const OrderManager& orders) {
    const bool trigger_unsent = orders.pending_exit && !orders.pending_exit->submitted &&
                                orders.pending_exit->method.is<ExitMethod::StopMarket>();
    return trigger_unsent || orders.pending_stop_price || orders.pending_take_profit ||
           orders.pending_take_profit_price;
}

// Each step copies what it needs from the position before its await and calls `open_position`
// again after it, because the position may have closed in between and the earlier reference must
// not be used then. The order of the steps matters: the client order id recorded by a placement is
// what the reprice after it looks for, so both can be carried out in one run.
Task<void> drain_brackets(BracketHost& host, OrderManager& orders, std::uint64_t now) {
    // Step 5: the stop trigger.
    if (orders.pending_exit && orders.pending_exit->method.is<ExitMethod::StopMarket>() &&
        !orders.pending_exit->submitted && host.open_position()) {
        // Valid only up to the await below. The direction, size and stop are copied for the log
        // lines and for the position update that follow it.
        const OpenPosition& pos = *host.open_position();
        const delta::Direction direction = pos.direction;
        const double size = pos.size_btc;
        const double stop = pos.current_stop;
        host.send_order_telemetry(
            bracket_record(orders, pos, now, "trigger_exit_placed", "stop_market", "trail_activated", stop));
        auto submission = orders.submit_resting_exit_order(signed_size_of(pos), now);
        auto result = co_await std::move(submission);
        if (result) {
            log::info(kDrainLogTarget, "stop-market trigger exit placed, exchange manages execution",
                      {log::field("side", delta::text(direction)), log::field("size", size),
                       log::field("limit_price", stop)});
            // If the position closed during the await there is nowhere to record the order, and
            // the result is dropped here.
            if (OpenPosition* open = host.open_position()) {
                open->resting_exit_id = *result;
                open->resting_exit_price = stop;
                open->resting_exit_updated_at = now;
            }
        } else {
            log::warn(kDrainLogTarget, "trigger exit submission failed", {log::field("error", result.error())});
            if (OpenPosition* open = host.open_position()) open->resting_exit_disabled = true;
        }
    }

    // Step 6: the stop trigger's reprice.
    if (orders.pending_stop_price && host.open_position()) {
        // Taken out of the queue before anything is awaited, so a newer price queued during the
        // wait survives and a failed request is not repeated by itself.
        const double new_price = *std::exchange(orders.pending_stop_price, std::nullopt);
        const OpenPosition& pos = *host.open_position();
        // The request has already been consumed at this point, so the new price is lost when there
        // is no order to move.
        if (!pos.resting_exit_id) {
            log::warn(kDrainLogTarget, "reprice requested but no resting cloid stored");
            co_return;
        }
        // Copied because the failure branch needs it after the await, both to find the pending
        // exit and to cancel the order.
        const Cloid old_cloid = *pos.resting_exit_id;
        const delta::Direction direction = pos.direction;
        const double size = pos.size_btc;
        host.send_order_telemetry(
            bracket_record(orders, pos, now, "trigger_exit_repriced", "stop_market", "hwm_ratchet", new_price));
        auto reprice = orders.reprice_resting_exit(old_cloid, new_price, signed_size_of(pos), now);
        auto result = co_await std::move(reprice);
        if (result) {
            log::info(kDrainLogTarget, "stop-market trigger exit repriced",
                      {log::field("side", delta::text(direction)), log::field("size", size),
                       log::field("new_price", new_price)});
            if (OpenPosition* open = host.open_position()) {
                open->resting_exit_id = *result;
                open->resting_exit_price = new_price;
                open->resting_exit_updated_at = now;
            }
        } else {
            log::warn(kDrainLogTarget,
                      "trigger exit reprice failed — cancelling old order and resetting for fresh placement",
                      {log::field("error", result.error())});
            // The old order is being cancelled: a notice naming it no longer names the bracket.
            if (orders.pending_exit && order_cloid(orders.pending_exit->order_id) == old_cloid)
                orders.pending_exit->exchange_oid.reset();
            // After a failed modify the old stop may still rest at its former price. It is
            // cancelled so that it cannot stay on the book beside a stop placed later.
            auto cancel = orders.cancel_order(old_cloid);
            auto cancelled = co_await std::move(cancel);
            if (!cancelled)
                log::warn(kDrainLogTarget, "cancel of stale stop trigger failed (may already be triggered/filled)",
                          {log::field("error", cancelled.error()), log::field("old_cloid", old_cloid.to_string())});
            // Cleared whatever the cancel returned, since a failed cancel may mean that the stop
            // has already triggered. With no id left, a further reprice request ends at the check
            // above until a placement records a new one.
            if (OpenPosition* open = host.open_position()) {
                open->resting_exit_id.reset();
                open->resting_exit_price = 0.0;
                open->resting_exit_updated_at = 0;
            }
        }
    }

    // Step 7: the take-profit.
    if (orders.pending_take_profit && host.open_position()) {
        // The price is copied out of the temporary that `std::exchange` returns, and the queue
        // slot is empty from here on.
        const double requested = std::exchange(orders.pending_take_profit, std::nullopt)->price;
        const OpenPosition& pos = *host.open_position();
        const delta::Direction direction = pos.direction;
        const double size = pos.size_btc;
        // Clamped when sending rather than when queueing, because the book may have moved in
        // between. The clamped price goes to the telemetry, the exchange and the position alike.
        // For a short that wants 96000 while the best bid is 95900, all three see 95900.
        const double price = clamp_take_profit(requested, direction, host.best_bid(), host.best_ask());
        host.send_order_telemetry(
            bracket_record(orders, pos, now, "tp_limit_placed", "alo_limit", "trail_activated", price));
        auto submission = orders.submit_tp_limit_order(price, signed_size_of(pos), now);
        auto result = co_await std::move(submission);
        if (result) {
            log::info(kDrainLogTarget, "take-profit ALO limit placed, awaiting maker fill",
                      {log::field("side", delta::text(direction)), log::field("size", size),
                       log::field("tp_price", price)});
            if (OpenPosition* open = host.open_position()) {
                open->tp_id = *result;
                open->tp_price = price;
                open->tp_updated_at = now;
            }
        } else {
            log::warn(kDrainLogTarget, "TP limit submission failed", {log::field("error", result.error())});
            // Set for every kind of failure, whether the request could not be built, got no answer
            // or was refused.
            if (OpenPosition* open = host.open_position()) open->tp_disabled = true;
        }
    }

    // Step 8: the take-profit's reprice.
    if (orders.pending_take_profit_price && host.open_position()) {
        const double requested = *std::exchange(orders.pending_take_profit_price, std::nullopt);
        const OpenPosition& pos = *host.open_position();
        // As with the stop, the queued price is already gone when this ends the run.
        if (!pos.tp_id) {
            log::warn(kDrainLogTarget, "TP reprice requested but no TP cloid stored");
            co_return;
        }
        const Cloid old_cloid = *pos.tp_id;
        const delta::Direction direction = pos.direction;
        const double size = pos.size_btc;
        // The ratcheted price needs the same clamp as a first placement: a modify puts a new
        // post-only order on the book, which is refused if it would trade at once.
        const double price = clamp_take_profit(requested, direction, host.best_bid(), host.best_ask());
        host.send_order_telemetry(
            bracket_record(orders, pos, now, "tp_limit_repriced", "alo_limit", "hwm_ratchet", price));
        auto reprice = orders.reprice_tp_limit(old_cloid, price, signed_size_of(pos), now);
        auto result = co_await std::move(reprice);
        if (result) {
            log::info(kDrainLogTarget, "take-profit ALO limit repriced",
                      {log::field("side", delta::text(direction)), log::field("size", size),
                       log::field("new_price", price)});
            if (OpenPosition* open = host.open_position()) {
                open->tp_id = *result;
                open->tp_price = price;
                open->tp_updated_at = now;
            }
        } else {
            log::warn(kDrainLogTarget, "TP limit reprice failed, clearing stale cloid",
                      {log::field("error", result.error())});
            // The order the exchange still holds is no longer followed.
            if (orders.take_profit_cloid == old_cloid) orders.take_profit_oid.reset();
            if (OpenPosition* open = host.open_position()) {
                open->tp_id.reset();
                open->tp_price = 0.0;
            }
        }
    }
}

}  // namespace kelvane::orders
