// The order manager's own exchange calls: the two cancels, the cancel of a timed-out entry and
// the position checks of timed-out orders.
#include "core/orders/order_manager.hpp"

#include "core/ingestion/equity_ws.hpp"
#include "exchange/hypercore/coin_dex.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kelvane::orders {

namespace log = platform::log;
namespace types = quandrel::hypercore::types;
namespace api = quandrel::hypercore::types::api;
using platform::rt::Task;

namespace {

// The failed cancel of a timed-out entry is the engine's tick step, logged as the engine's.
constexpr std::string_view kEngineLogTarget = "kelvane::engine::dispatch";

// Keeps NaN and infinity out of the size and entry price, where they would make every later
// comparison false or meaningless.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Reduces the account state to the one coin. The equity is filled in even when the coin has no
// position; size, entry price and leverage then keep the defaults of ExchangePosition.
ExchangePosition position_of(const types::ClearinghouseState& state, std::string_view coin) {
    ExchangePosition out;
    if (const auto update = ingestion::equity_update_of(state, coin)) out.equity = update->equity;
    for (const auto& p : state.asset_positions) {
        if (p.position.coin != coin) continue;
        out.szi = finite_or_zero(p.position.szi.to_f64());
        // The entry price is optional in the answer, so the default stays when the exchange sends
        // none.
        if (p.position.entry_px) out.entry_px = finite_or_zero(p.position.entry_px->to_f64());
        out.leverage = ingestion::isolated_leverage(p.position);
        break;
    }
    return out;
}

// The orders of a cancel batch the exchange did not confirm, as "{texts}, ids: [..]"; none when
// every one has a "success" status. An order without a status is not confirmed either.
template <class Id>
std::optional<std::string> refused_cancels(const std::vector<Id>& ids,
                                           const std::vector<api::OrderResponseStatus>& statuses) {
    std::vector<std::string> texts;
    std::string refused;
    // Statuses are matched to ids by index, so `ids` must be in the order of the batch that was
    // sent. For three orders answered with a success, an error "A" and nothing, the result names
    // the second and third as "A; no status, ids: [..]".
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string text = "no status";
        if (i < statuses.size()) {
            const auto& status = statuses[i].value;
            if (std::holds_alternative<api::StatusSuccess>(status)) continue;
            // An error brings its own message. Any other status that is not a success is shown in
            // its debug form, so that an unexpected kind stays visible in the log.
            if (const auto* err = std::get_if<api::StatusError>(&status)) text = err->message;
            else text = api::debug_text(statuses[i]);
        }
        // Each distinct text appears once, however many orders share it, while every refused id is
        // listed.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
        if (!refused.empty()) refused += ", ";
        refused += quandrel::hypercore::http::id_debug_text(ids[i]);
    }
    if (refused.empty()) return std::nullopt;
    std::string joined;
    for (const auto& t : texts) {
        if (!joined.empty()) joined += "; ";
        joined += t;
    }
    return fmt::format("{}, ids: [{}]", joined, refused);
}

}  // namespace

// Success means that the exchange confirmed this very order. A request that went through but was
// answered with an error status, or with none, is returned as a failure too.
Task<OrderOutcome<Done>> OrderManager::cancel_order(Cloid cloid) {
    types::BatchCancelCloid batch{{types::CancelByCloid{asset, cloid}}};
    auto request = client->cancel_by_cloid(*signer, std::move(batch), next_nonce());
    auto answer = co_await std::move(request);
    if (!answer) co_return answer.error().to_string();
    if (auto refused = refused_cancels(std::vector<Cloid>{cloid}, *answer)) co_return std::move(*refused);
    co_return Done{};
}

// Looks at what the exchange holds, not at what the manager remembers: every open order of the
// user on this coin is cancelled, whoever placed it. It must therefore not run while an order on
// the coin is still wanted.
Task<OrderOutcome<Done>> OrderManager::cancel_orphan_orders() {
    auto query = client->open_orders(user, quandrel::hypercore::dex_of(coin));
    auto open = co_await std::move(query);
    if (!open) co_return fmt::format("failed to query open orders: {}", open.error().to_string());
    // Cancelled by exchange id, because that id comes with each listed order and does not depend
    // on the manager's own client order ids.
    types::BatchCancel batch;
    for (const auto& order : *open)
        if (order.coin == coin) batch.cancels.push_back(types::Cancel{asset, order.oid});
    // Nothing to cancel counts as success, and no signed request or nonce is spent on it.
    if (batch.cancels.empty()) co_return Done{};
    log::warn(kManagerLogTarget, "cancelling orphan orders after position close",
              {log::field("count", batch.cancels.size())});
    // Copied out because the batch is moved into the request. The order is kept, since the
    // statuses are matched to the ids by index.
    std::vector<std::uint64_t> oids;
    oids.reserve(batch.cancels.size());
    for (const auto& c : batch.cancels) oids.push_back(c.oid);
    auto request = client->cancel(*signer, std::move(batch), next_nonce());
    auto answer = co_await std::move(request);
    if (!answer) co_return fmt::format("failed to cancel orphan orders: {}", answer.error().to_string());
    if (auto refused = refused_cancels(oids, *answer))
        co_return fmt::format("failed to cancel orphan orders: {}", *refused);
    co_return Done{};
}

// Returns the position together with the time the answer arrived. That time is the tick clock at
// the start plus the duration measured on the steady clock: a start at 1000000 and a wait of 250
// ms give 1250000, in microseconds. This keeps it comparable with the manager's other times, which
// the steady clock alone would not be.
Task<PositionReading> OrderManager::query_position() {
    // Read before the await, as the tick clock may move on while the query is running and the wait
    // would then be counted twice.
    const std::uint64_t started = tick_time;
    const auto clock_started = std::chrono::steady_clock::now();
    auto query = client->clearinghouse_state(user, quandrel::hypercore::dex_of(coin));
    auto state = co_await std::move(query);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                            clock_started);
    // The empty text is only a placeholder; one of the two branches below replaces it. The lower
    // bound of 0 keeps a negative count from turning into a huge unsigned number.
    PositionReading reading{started + static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0)),
                            std::string()};
    if (!state) reading.position = state.error().to_string();
    else reading.position = position_of(*state, coin);
    co_return reading;
}

Task<OrderManager::FillsReading> OrderManager::query_fills_since(std::uint64_t since) {
    const std::uint64_t started = tick_time;
    const auto clock_started = std::chrono::steady_clock::now();
    // The manager counts microseconds and the query takes milliseconds. The division rounds down,
    // 1700000123456 becoming 1700000123, so the range starts slightly early rather than late and
    // may include fills from just before `since`.
    auto query = client->user_fills_by_time(user, since / 1000);
    auto answer = co_await std::move(query);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                            clock_started);
    FillsReading reading;
    reading.returned_at = started + static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0));
    if (!answer) reading.error = answer.error().to_string();
    else reading.fills = std::move(*answer);
    co_return reading;
}

// Counts the refusal and then drops the exit. At each multiple of `kRefusalsBeforeCheck` it first
// asks the exchange, because an exit that keeps being refused may have no position left to close.
Task<void> OrderManager::settle_refused_exit() {
    if (!pending_exit) co_return;
    exit_refusals += 1;
    exit_refused_at = tick_time;
    if (exit_refusals % kRefusalsBeforeCheck == 0) {
        // Copied for the log lines after the await, when the pending exit may be gone.
        const std::uint64_t order_id = pending_exit->order_id;
        log::warn(kManagerLogTarget, "exit refused repeatedly — querying exchange for position",
                  {log::field("order_id", order_id), log::field("refusals", exit_refusals)});
        auto query = query_position();
        auto position = (co_await std::move(query)).position;
        // Something else settled the exit during the query, so the reading is thrown away and
        // there is nothing left to clear.
        if (!pending_exit) co_return;
        if (!position) {
            log::error(kManagerLogTarget, "failed to verify exchange position after refused exits",
                       {log::field("order_id", order_id), log::field("error", position.error())});
        } else {
            // The engine applies the answer once the refused exit is dropped: a flat account closes
            // the position, a smaller one corrects it.
            if (std::fabs(position->szi) < kPositionTolerance)
                log::warn(kManagerLogTarget, "exchange confirms no position — ghost exit, forcing NoPosition",
                          {log::field("order_id", order_id), log::field("coin", coin)});
            exchange_word = *position;
        }
    }
    // Also reached when the position query failed: the refused exit is dropped either way, and the
    // refusal counter is what leads to the next check.
    clear_rejected_exit();
}

Task<void> OrderManager::submit_pending_cancel() {
    if (!pending_cancel) co_return;
    const Cloid cloid = *pending_cancel;
    // Emptied before the await, so the cancel is sent once and one queued during the wait is not
    // erased. A failure is only logged, and the request is not queued again.
    pending_cancel.reset();
    log::info(kManagerLogTarget, "cancelling timed-out entry order on exchange",
              {log::field("cloid", cloid.to_string())});
    auto request = cancel_order(cloid);
    auto answer = co_await std::move(request);
    if (!answer)
        log::warn(kEngineLogTarget, "failed to cancel timed-out entry on exchange",
                  {log::field("error", answer.error())});
}

// Asks the exchange whether an entry without fills was filled after all. It does not settle the
// entry itself: a good answer is stored in `exchange_word`, and a failed one only postpones the
// next question.
Task<void> OrderManager::verify_entry_timeout(std::uint64_t now) {
    if (!entry_needs_verification(now)) co_return;
    // Relies on `entry_needs_verification` being true only while an entry is pending. The id is
    // copied so that the entry can be recognised after the await.
    const std::uint64_t order_id = pending_entry->order_id;
    log::warn(kManagerLogTarget, "entry timed out with no fills — querying exchange to check for silent fill",
              {log::field("order_id", order_id),
               log::field("elapsed_ms", elapsed_since(now, pending_entry->accepted_at) / 1000)});
    auto query = query_position();
    auto reading = co_await std::move(query);
    // The account stream may have settled it meanwhile, or its own fills.
    if (!pending_entry || pending_entry->order_id != order_id) co_return;
    if (!reading.position) {
        // The entry may have filled: giving it up would let the next setup enter a second time
        // while the exchange holds the first. It stays pending until the exchange answers.
        const std::uint64_t pause_s = pending_entry->check.fail(reading.returned_at);
        log::error(kManagerLogTarget,
                   fmt::format("failed to verify exchange position on entry timeout — keeping the entry pending, "
                               "asking again in {}s",
                               pause_s),
                   {log::field("order_id", order_id), log::field("error", reading.position.error())});
        co_return;
    }
    exchange_word = *reading.position;
}

// Ends the pending entry one way or the other from what the exchange holds. A position on the
// entry's side becomes a fill; no position, or one on the opposite side, becomes a timeout.
void OrderManager::settle_entry_from(const ExchangePosition& pos) {
    if (!pending_entry) return;
    // A copy, because the slot is emptied before the events are pushed and the direction and
    // filled size are still needed.
    const PendingEntryOrder entry = *pending_entry;
    const std::uint64_t order_id = entry.order_id;
    pending_entry.reset();
    if (holds_side(entry.direction, pos)) {
        log::warn(kManagerLogTarget, "exchange confirms position — silent fill detected, adopting",
                  {log::field("order_id", order_id), log::field("exchange_szi", pos.szi),
                   log::field("exchange_entry_px", pos.entry_px)});
        // Its frames still to come are counted in the exchange's size already.
        cover(order_id, std::fabs(pos.szi) - entry.filled_size);
        push_event(OrderEvent{OrderEvent::EntryFilled{order_id, pos.entry_px, std::fabs(pos.szi),
                                                      event_time(tick_time), entry.direction}});
    } else {
        log::warn(kManagerLogTarget, "exchange confirms no position — genuine entry timeout",
                  {log::field("order_id", order_id), log::field("exchange_szi", pos.szi)});
        push_event(OrderEvent{OrderEvent::OrderCancelled{order_id, CancelReason::EntryTimeout}});
    }
}

// The counterpart for exits, with a different answer to a failed query: the exit does not stay
// pending, it is either concluded from what is already known or given up. A good answer is only
// stored in `exchange_word`, with the pending exit left as it is.
Task<void> OrderManager::verify_exit_timeout(std::uint64_t now) {
    if (!exit_needs_verification(now)) co_return;
    const std::uint64_t order_id = pending_exit->order_id;
    log::warn(kManagerLogTarget, "exit timed out with no fills — querying exchange for position",
              {log::field("order_id", order_id),
               log::field("elapsed_ms", elapsed_since(now, pending_exit->accepted_at) / 1000)});
    auto query = query_position();
    auto reading = co_await std::move(query);
    if (!pending_exit || pending_exit->order_id != order_id) co_return;
    if (!reading.position) {
        if (pending_exit->fill_unseen()) {
            // What the answer reported filled stands: that part is closed and the rest exited.
            conclude_exit(std::min(pending_exit->answered->size, pending_exit->size), now, "exit_answer");
            co_return;
        }
        // Emptied before the cancellation is pushed, so whoever handles the event finds no exit
        // pending. The order id was copied earlier and is still valid for the log and the event.
        pending_exit.reset();
        log::error(kManagerLogTarget, "failed to verify exchange position on exit timeout — reverting to Open",
                   {log::field("order_id", order_id), log::field("error", reading.position.error())});
        push_event(OrderEvent{OrderEvent::OrderCancelled{order_id, CancelReason::ExchangeReject}});
        co_return;
    }
    exchange_word = *reading.position;
}

}  // namespace kelvane::orders
