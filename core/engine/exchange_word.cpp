// The exchange's word on the position: one road for every reading of it, whoever asked (the
// account stream, the check of a timed-out entry or exit, the owed position check, the check after
// refused exits). A reading settles the order under way as that order's own check would, then
// brings the strategy's position in line with the exchange's.
#include "core/engine/dispatch.hpp"

#include "platform/log.hpp"

#include <cmath>
#include <utility>

namespace kelvane::engine {

namespace log = platform::log;
using orders::OrderManager;

bool Engine::apply_exchange_word(const orders::ExchangePosition& word, std::uint64_t as_of, WordSource source) {
    apply_queued_events();
    struct EquityFromWord {
        bool& flag;
        ~EquityFromWord() { flag = false; }
    } scope{equity_from_word_ = word.equity > 0.0};
    if (!settle_entry_by_word(word, as_of, source)) return false;
    if (!settle_exit_by_word(word)) return false;
    // An order just re-sent for the rest (a stop's partial exit) is already of the exchange's size.
    if (strategy_.state().entering() || strategy_.state().exiting()) return true;
    reconcile(word.szi, word.entry_px, as_of, word.leverage);
    return true;
}

bool Engine::settle_entry_by_word(const orders::ExchangePosition& word, std::uint64_t as_of, WordSource source) {
    const auto& entry = orders_.pending_entry;
    if (!entry) return true;
    // The stream runs on its own connection: a state stamped before the entry went out cannot show
    // it. A reading the engine asked for is as new as the exchange.
    if (source == WordSource::Stream && as_of < entry->exchange_time_at_send) return false;
    // The exchange holding the entry's side settles it at once, at the exchange's size and price;
    // no position settles it only once the entry is past what its own fills and cancel could tell
    // (a state may be older than the entry's execution).
    const bool shows_entry = orders::holds_side(entry->direction, word);
    if (!shows_entry && !orders_.entry_awaits_exchange(orders_.tick_time)) return false;
    if (source == WordSource::Stream)
        log::warn(orders::kManagerLogTarget, "account state settles the entry the exchange check is waiting for",
                  {log::field("order_id", entry->order_id), log::field("exchange_szi", word.szi)});
    orders_.settle_entry_from(word);
    apply_queued_events();
    return true;
}

bool Engine::settle_exit_by_word(const orders::ExchangePosition& word) {
    const auto* exiting = strategy_.state().exiting();
    if (!exiting) return true;
    const auto& x = orders_.pending_exit;
    if (!x || !x->submitted) {
        // Not sent yet (waiting out a refusal's pause, or held in signal-only mode): it was sized
        // from a guess the exchange has now answered. It is withdrawn and the word applies; the next
        // exit is of the exchange's size.
        if (x) {
            log::info(kDispatchLogTarget, "unsent exit withdrawn — the exchange's position applies",
                      {log::field("order_id", x->order_id), log::field("exchange_szi", word.szi)});
            orders_.forget(x->order_id);
            orders_.pending_exit.reset();
        }
        // An exit only queued (a stop's rest re-sent) goes the same way.
        auto& intents = strategy_.intents();
        std::erase_if(intents, [](const orders::OrderIntent& intent) { return intent.exit() != nullptr; });
        strategy_.withdraw_unsent();
        return true;
    }
    if (!x->method.is<orders::ExitMethod::Aggressive>()) return true;
    const double size = exiting->position.size_btc;
    const double held = orders::on_side(exiting->position.direction, word.szi) ? std::fabs(word.szi) : 0.0;
    if (held < size - strategy::kSizeDust) {
        // The exchange holds less: the difference is the exit's fill (its frames seen included);
        // a stop's rest goes out at once, flat closes the position, the other side is adopted next.
        if (held < OrderManager::kPositionTolerance)
            log::warn(orders::kManagerLogTarget, "exchange confirms no position — ghost exit, forcing NoPosition",
                      {log::field("order_id", x->order_id), log::field("exchange_szi", word.szi)});
        else
            log::warn(orders::kManagerLogTarget, "exit timed out, exchange holds less — closing the unseen part",
                      {log::field("order_id", x->order_id), log::field("exchange_szi", word.szi),
                       log::fixed("filled", size - held, 5)});
        orders_.conclude_exit(size - held, orders_.tick_time, "exchange_word");
        apply_queued_events();
        return true;
    }
    // As much or more: the exit did not fill. Only once its own check is due, when no frame or
    // answer can still tell of a fill.
    if (!orders_.exit_needs_verification(orders_.tick_time)) return false;
    log::error(orders::kManagerLogTarget, "exit timed out, exchange still has position — reverting to Open",
               {log::field("order_id", x->order_id), log::field("exchange_szi", word.szi)});
    const std::uint64_t order_id = x->order_id;
    orders_.pending_exit.reset();
    orders_.push_event(orders::OrderEvent{orders::OrderEvent::OrderCancelled{order_id, orders::CancelReason::ExchangeReject}});
    apply_queued_events();
    return true;
}

void Engine::apply_manager_word() {
    apply_queued_events();
    auto word = std::exchange(orders_.exchange_word, std::nullopt);
    if (!word) return;
    if (word->equity > 0.0) equity_ = word->equity;
    const std::uint64_t read_at = orders_.exchange_time != 0 ? orders_.exchange_time : orders_.tick_time;
    const bool applied = apply_exchange_word(*word, read_at, WordSource::Check);
    if (applied && position_check_) {
        log::info(kDispatchLogTarget, "position check settled by the order's own check");
        position_check_.reset();
    }
}

}  // namespace kelvane::engine
