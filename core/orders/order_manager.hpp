// The book-keeping of the engine's own orders for its one coin.
//
// The strategy queues intents; the engine's drain hands each to `handle`, which records at most
// one pending entry and one pending exit (plus three bracket requests), numbers them, and keeps
// the fills reported against them. What it concludes (entry filled, exit filled, order cancelled)
// is queued as `OrderEvent`s that the engine takes whole with `take_events` and applies in order.
// `on_tick` ends orders the exchange never reports on. The asynchronous members (submission,
// cancels, the exchange checks of timed-out orders) reach the exchange through the shared REST
// client, each action signed with the run's agent key and a nonce from the process-wide source.
//
//   OrderManager orders(client, signer, OrderManagerSettings{.coin = "BTC", .asset = 0, ...});
//   orders.handle(OrderIntent{OrderIntent::Enter{...}}, now);
//   auto cloid = co_await orders.submit_entry_order();
//
// Used only on the engine's task, one event at a time; it holds no lock. Times are µs since the
// Unix epoch taken from the event being handled; an exchange time later than `now` counts as
// no time passed (never as a wrapped-around huge span).
#pragma once

#include "core/delta/direction.hpp"
#include "core/orders/intents.hpp"
#include "core/orders/order_event.hpp"
#include "core/orders/order_wire.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/eth/private_key.hpp"
#include "exchange/hypercore/http/client.hpp"
#include "exchange/hypercore/utils/nonce.hpp"
#include "platform/rt/notify.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::orders {

inline constexpr std::string_view kManagerLogTarget = "kelvane::orders::manager";

using quandrel::hypercore::types::Cloid;
using SignerHandle = std::shared_ptr<const quandrel::eth::PrivateKey>;

// A success without a value, or the error's text.
template <class T>
using OrderOutcome = quandrel::hypercore::http::Outcome<T, std::string>;
struct Done {};

// now − then in µs, 0 when `then` lies after `now` (an exchange clock ahead of the local one).
constexpr std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The retry of an exchange check whose call could not reach the exchange: it is asked again after
// a pause that runs from when the failed call returned (on the tick clock) and doubles after each
// further failure of the same check: 10, 20, 40 s, then every 60 s.
struct CheckRetry {
    std::uint32_t failures = 0;
    std::uint64_t failed_at = 0;  // tick time at which the latest failed call returned

    std::uint64_t pause_us() const {
        if (failures == 0) return 0;
        if (failures >= 4) return 60'000'000;
        return 10'000'000ull << (failures - 1);
    }
    bool due(std::uint64_t now) const { return failures == 0 || elapsed_since(now, failed_at) >= pause_us(); }
    bool failed() const { return failures > 0; }
    // Counts a failure of the call that returned at `returned_at`; the pause to wait, in whole s.
    std::uint64_t fail(std::uint64_t returned_at) {
        failures += 1;
        failed_at = returned_at;
        return pause_us() / 1'000'000;
    }
};

// What the exchange's answer to an order said had filled at once ("filled" with "totalSz" and
// "avgPx"), both positive and finite; the fills themselves are counted from the user stream.
struct AnsweredFill {
    double size = 0.0;
    double price = 0.0;
};

struct PendingEntryOrder {
    std::uint64_t order_id = 0;
    double price = 0.0;  // reference price of the intent
    double size = 0.0;   // target: the intent's size brought to the size step
    std::uint64_t accepted_at = 0;
    // The latest exchange time when the entry was recorded: an account state stamped before it
    // cannot show the entry's fill.
    std::uint64_t exchange_time_at_send = 0;
    double filled_size = 0.0;
    double filled_notional = 0.0;
    std::optional<std::uint64_t> last_fill_at;
    std::optional<std::uint64_t> cancel_seen_at;
    bool submitted = false;       // the exchange accepted the order
    bool cancel_pending = false;  // a cancel was requested, or the exchange reported it cancelled
    delta::Direction direction = delta::Direction::Long;
    strategy::SignalSnapshot signal;
    // The order's exchange order id, when the exchange's answer named one.
    std::optional<std::uint64_t> exchange_oid;
    // The position check that could not reach the exchange: the entry stays pending and the check
    // is asked again after the retry's pause.
    CheckRetry check;
    // What the place answer reported filled. Such an entry is never given up while its fills are
    // unseen: only its fill frames or the exchange's position settle it.
    std::optional<AnsweredFill> answered;

    // The answer reported a fill that the fill frames have not yet covered.
    bool fill_unseen() const { return answered && filled_size < answered->size - 0.00001; }
};

struct PendingExitOrder {
    std::uint64_t order_id = 0;
    ExitMethod method;  // a stop trigger carries its current trigger price
    double size = 0.0;  // target: the intent's size brought to the size step
    std::uint64_t accepted_at = 0;  // acceptance, and the latest successful submission or reprice
    double filled_size = 0.0;
    double filled_notional = 0.0;
    std::optional<std::uint64_t> last_fill_at;
    bool submitted = false;
    // A stop trigger's current exchange order id, from the answer of its placement or latest
    // reprice (every modify gives the order a new one); none when the answer carried none.
    std::optional<std::uint64_t> exchange_oid;
    // What the answer of an immediate-or-cancel exit reported filled.
    std::optional<AnsweredFill> answered;
    // The exit's answer reported a fill that the fill frames have not yet covered.
    bool fill_unseen() const { return answered && filled_size < answered->size - 0.00001; }
};

struct TakeProfitRequest {
    double price = 0.0;
    double size = 0.0;
};

struct OrderManagerSettings {
    std::string coin;               // as the exchange spells it
    quandrel::eth::Address user;    // whose open orders and position are queried
    std::uint32_t asset = 0;        // exchange asset index
    std::uint32_t size_decimals = 0;
    std::int64_t max_price_decimals = 0;
    // The first order number of the run: the run's start time in ms, so that a client order id
    // never names an order of an earlier run that may still rest on the exchange. 0 takes the
    // wall clock's ms at construction.
    std::uint64_t first_order_id = 0;
    std::uint64_t entry_timeout_us = 30'000'000;
};

// The coin's position as the exchange reports it: signed size and entry price, 0.0 for each when
// the account holds none or a value does not convert; and the account's equity as the account
// stream computes it (0.0 when unknown).
struct ExchangePosition {
    double szi = 0.0;
    double entry_px = 0.0;
    double equity = 0.0;
    double leverage = 0.0;  // the position's own when its margin is isolated; 0.0 when cross or none
};

// A read of the exchange's position and the tick time at which the call returned: the call's own
// duration added to the tick time it started on (ticks that queued while the engine waited carry
// earlier times, so the first of them would understate it).
struct PositionReading {
    std::uint64_t returned_at = 0;
    OrderOutcome<ExchangePosition> position;
};

// Which exchange-side bracket order a cancel notice names.
enum class BracketOrder : std::uint8_t { None, StopTrigger, TakeProfit };

// Which of the engine's orders a fill names by its client order id or exchange order id: one of
// the two pending orders, an earlier entry or exit of this run (of the last `kRememberedOrders`),
// or none the manager knows (another client's order, a bracket's, or a fill naming nothing).
enum class NamedOrder : std::uint8_t { Unknown, PendingEntry, PendingExit, EarlierEntry, EarlierExit };

class OrderManager {
public:
    // The partial-fill grace of an entry and of an exit, the wait after an exchange cancel notice,
    // and the extra wait for a cancel the engine sent.
    static constexpr std::uint64_t kEntryFillGraceUs = 2'000'000;
    static constexpr std::uint64_t kExitFillGraceUs = 3'000'000;
    static constexpr std::uint64_t kCancelSafetyNetUs = 3'000'000;
    static constexpr std::uint64_t kCancelConfirmWaitUs = 10'000'000;
    // How long a submitted exit without fills waits before the exchange is asked.
    static constexpr std::uint64_t kAggressiveExitVerifyUs = 10'000'000;
    static constexpr std::uint64_t kOtherExitVerifyUs = 30'000'000;
    // The least size that counts as an exchange position.
    static constexpr double kPositionTolerance = 1e-8;
    // Fill tolerance of a complete order, in coin units.
    static constexpr double kFillTolerance = 0.00001;
    // While the exchange refuses exits, the next one waits this long after the latest refusal;
    // every this many refusals in a row the exchange's position is checked.
    static constexpr std::uint64_t kExitRetryUs = 1'000'000;
    static constexpr std::uint32_t kRefusalsBeforeCheck = 3;
    // How many of its latest entries and exits the manager remembers to route late fills by.
    static constexpr std::size_t kRememberedOrders = 32;

    OrderManager(quandrel::hypercore::http::ClientHandle client, SignerHandle signer, OrderManagerSettings settings,
                 quandrel::hypercore::utils::NonceSource& nonces = quandrel::hypercore::utils::nonce_source());

    // ---- state (the engine and the bracket orders read and write these) ----
    quandrel::hypercore::http::ClientHandle client;
    SignerHandle signer;
    std::string coin;
    quandrel::eth::Address user;
    std::uint32_t asset = 0;
    WireUnits units;
    std::uint64_t next_order_id = 1;
    std::uint64_t entry_timeout_us = 30'000'000;
    std::optional<PendingEntryOrder> pending_entry;
    std::optional<PendingExitOrder> pending_exit;
    std::optional<double> pending_stop_price;
    std::optional<TakeProfitRequest> pending_take_profit;
    std::optional<double> pending_take_profit_price;
    std::optional<Cloid> pending_cancel;
    std::optional<Cloid> take_profit_cloid;
    // The take-profit order's current exchange order id (see `PendingExitOrder::exchange_oid`).
    std::optional<std::uint64_t> take_profit_oid;
    // Exits the exchange refused in a row (a per-order error, or an action error with a definite
    // outcome), and the tick time of the latest; any other answer ends the row, and each new
    // position starts a new one.
    std::uint32_t exit_refusals = 0;
    std::uint64_t exit_refused_at = 0;
    // The local time of the latest timer tick (the engine sets it first thing on every tick). Every
    // order timer (an order's acceptance, its latest fill, a cancel notice, the pause between
    // refused exits, a check's retry) is stamped and measured on this one clock alone: trades and
    // fills carry the exchange's time, which may run ahead of or behind it. A stamp taken before
    // the first tick is 0 and becomes that tick's time.
    std::uint64_t tick_time = 0;
    // The latest exchange time seen (trades and fills; the engine keeps it). The manager's own
    // conclusions (an entry finalised, an exit closed by a check) carry it, so that they order
    // against the account states, which carry exchange time too.
    std::uint64_t exchange_time = 0;
    // The position the engine's exits belong to: the engine moves it on for every new position,
    // and each exit remembers it, so that a late fill of an earlier position's exit is never
    // counted against a later one.
    std::uint64_t position_id = 0;
    // The exchange refused an exit as reduce-only: the position is unknown (it may be smaller, gone
    // or the other side). The engine takes this and asks the exchange.
    bool position_in_doubt = false;
    // The exchange's answer to one of the manager's own position checks (a timed-out entry, a
    // timed-out exit, refused exits): the engine takes it and applies it as it applies every
    // reading of the exchange's position, whoever asked.
    std::optional<ExchangePosition> exchange_word;

    double size_scale() const { return units.size_scale(); }
    const std::vector<OrderEvent>& events() const { return events_; }
    // The queued events, oldest first, leaving the queue empty.
    std::vector<OrderEvent> take_events();
    // Moves the queued events into `out` (cleared first), keeping both buffers' capacity.
    void take_events_into(std::vector<OrderEvent>& out);

    // ---- synchronous book-keeping ----
    void handle(const OrderIntent& intent, std::uint64_t now);
    void on_tick(std::uint64_t now);
    void process_entry_fill(std::uint64_t timestamp, double fill_price, double fill_size);
    void process_exit_fill(std::uint64_t timestamp, double fill_price, double fill_size);
    void mark_entry_exchange_cancelled(std::uint64_t now);
    void confirm_entry_cancel(std::uint64_t now);
    void finalize_timed_out_entry(std::uint64_t now);
    void clear_rejected_exit();
    // Concludes the pending exit from the exchange's word: `closed` of the position (its fill frames
    // seen included) is gone on the exchange. The part no frame showed is priced at the exit
    // answer's average price when the answer reported a fill, else left unpriced (`unpriced_size`
    // of the event: the engine prices it from the exchange's record of fills). Later frames of the
    // exit count only beyond what this concluded.
    void conclude_exit(double closed, std::uint64_t now, std::string_view source);
    // The exchange's word has counted `size` of order `order_id` beyond its fill frames seen: that
    // much of its later frames is not counted again.
    void cover(std::uint64_t order_id, double size);
    // The part of a fill frame of an earlier order that the exchange's word has not yet counted
    // (what was counted is used up).
    double uncovered_part(const std::optional<Cloid>& cloid, std::uint64_t oid, double size);
    // Closes the pending exit as filled when the exchange holds no position and no exit fill was
    // seen: priced at the exit answer's average price when its answer reported a fill, else at
    // `last_trade_price` (the market at the close) when it is positive, else at a stop trigger's
    // price.
    void force_exit_as_closed(std::uint64_t now, double last_trade_price = 0.0);
    double round_price(double price) const { return units.round_price(price); }
    // Takes a number for a new order (also used by the take-profit placement).
    std::uint64_t take_order_id() { return next_order_id++; }

    // The conditions of the two exchange checks of timed-out orders (the engine tests these on
    // every tick before awaiting the check).
    bool entry_needs_verification(std::uint64_t now) const;
    bool exit_needs_verification(std::uint64_t now) const;
    // A pending entry that only the exchange's word settles now: its cancel was never confirmed, or
    // its answer reported a fill that no fill frame showed by the end of the cancel's safety net.
    // The position check is asked (`entry_needs_verification`), and an account state of the stream
    // settles it as the check's answer would.
    bool entry_awaits_exchange(std::uint64_t now) const;
    // Settles the pending entry from the exchange's position: adopted as filled when the exchange
    // holds the entry's side, else a genuine time-out (both queued as events).
    void settle_entry_from(const ExchangePosition& position);
    // Whether an unsent aggressive exit may go out now (at `tick_time`): at once, or while the
    // exchange keeps refusing exits, one second after the latest refusal.
    bool exit_send_due() const;
    // An unsent aggressive exit that may go out now.
    bool exit_waiting() const;
    // An aggressive exit recorded but not sent (waiting for its turn or for the strategy).
    bool exit_unsent() const;
    // The order a fill names: by client order id first, else by exchange order id.
    NamedOrder named_order(const std::optional<Cloid>& cloid, std::uint64_t oid) const;
    // Whether the earlier exit named belongs to the current position (`position_id`) and no
    // position check has already accounted for it: only then may its fill count against the
    // position (and against its pending exit).
    bool exit_of_current_position(const std::optional<Cloid>& cloid, std::uint64_t oid) const;
    // The exchange's position has accounted for exit `order_id` (a check read it): fills of it that
    // arrive later are not counted again.
    void mark_accounted(std::uint64_t order_id);
    // Every exit of position `position` still remembered has been accounted for by a reading of the
    // exchange's position: their later fills are not counted again.
    void mark_position_exits_accounted(std::uint64_t position);
    // The exits of position `position` the manager remembers (refused ones are forgotten): their
    // order numbers, exchange order ids when known, and the earliest exchange time one was recorded.
    struct PositionExits {
        std::vector<std::uint64_t> order_ids;
        std::vector<std::uint64_t> exchange_oids;
        std::uint64_t since = 0;
    };
    PositionExits exits_of_position(std::uint64_t position) const;
    // An order the exchange refused cannot fill: its place among the remembered orders is freed.
    void forget(std::uint64_t order_id);
    // Notes the exchange order id the exchange gave order number `order_id`.
    void remember_exchange_oid(std::uint64_t order_id, std::uint64_t oid);
    // The bracket order whose current exchange order id is `oid`: the resting stop trigger or the
    // take-profit. A notice naming an order a modify replaced names none.
    BracketOrder bracket_named_by(std::uint64_t oid) const;

    // ---- exchange operations (asynchronous, awaited on the engine's task) ----
    // Cancels one order by client order id. Success only when the exchange answers "success" for
    // it; a refusal's error holds the exchange's text and the id ("{text}, ids: [0x..]").
    platform::rt::Task<OrderOutcome<Done>> cancel_order(Cloid cloid);
    // Cancels every open order of the coin, whoever placed it. Orders the exchange did not cancel
    // make the error "failed to cancel orphan orders: {texts}, ids: [oid, ..]".
    platform::rt::Task<OrderOutcome<Done>> cancel_orphan_orders();
    // The coin's position in the account state of `user`, read now.
    platform::rt::Task<PositionReading> query_position();
    // The account's fills since exchange time `since` (µs), as the exchange records them, and the
    // tick time at which the call returned (as for `query_position`).
    struct FillsReading {
        std::uint64_t returned_at = 0;
        std::optional<std::vector<quandrel::hypercore::types::Fill>> fills;
        std::string error;  // when `fills` is none
    };
    platform::rt::Task<FillsReading> query_fills_since(std::uint64_t since);
    // Sends the cancel of a timed-out entry, when one is waiting.
    platform::rt::Task<void> submit_pending_cancel();
    // Asks the exchange about an entry whose cancel was never confirmed (or whose answered fill no
    // frame showed), and about a submitted exit without fills; the answer is left in
    // `exchange_word` for the engine, which settles the order with it. No-ops unless
    // `entry_needs_verification` / `exit_needs_verification` hold. An entry check that cannot reach
    // the exchange settles nothing: the entry stays pending and is checked again after the retry's
    // pause, however long the exchange stays out of reach. An exit check that cannot reach it drops
    // the exit (a reduce-only order can be sent again without harm).
    platform::rt::Task<void> verify_entry_timeout(std::uint64_t now);
    platform::rt::Task<void> verify_exit_timeout(std::uint64_t now);

    // The entry submission: sends the pending entry; success value = its client order id.
    platform::rt::Task<OrderOutcome<Cloid>> submit_entry_order();
    // The immediate-or-cancel exit; `signed_size` > 0 sells a long position, < 0 buys back a
    // short one. An answer of the exchange ends as success with the slot settled.
    // An exchange answer that there is no position to reduce (a reduce-only refusal) drops the exit
    // and sets `position_in_doubt`: the engine asks the exchange what it holds.
    platform::rt::Task<OrderOutcome<Done>> submit_exit_order(double signed_size, double limit_price);

    // Exchange-side brackets (core/orders/brackets.cpp). The stop trigger is the pending
    // `StopMarket` exit; each success value is the order's client order id (a modify keeps it).
    platform::rt::Task<OrderOutcome<Cloid>> submit_resting_exit_order(double signed_size, std::uint64_t now);
    platform::rt::Task<OrderOutcome<Cloid>> reprice_resting_exit(Cloid old_cloid, double new_price,
                                                                  double signed_size, std::uint64_t now);
    platform::rt::Task<OrderOutcome<Cloid>> submit_tp_limit_order(double price, double signed_size,
                                                                   std::uint64_t now);
    platform::rt::Task<OrderOutcome<Cloid>> reprice_tp_limit(Cloid old_cloid, double price, double signed_size,
                                                              std::uint64_t now);

    // An exit the exchange refused (stamped at `tick_time`): counts it in the row and drops
    // the exit as rejected; every third one in a row the exchange's position is read first, and its
    // answer is left in `exchange_word` for the engine.
    platform::rt::Task<void> settle_refused_exit();

    std::uint64_t next_nonce() { return nonces_->next(); }
    void push_event(OrderEvent event) { events_.push_back(std::move(event)); }

private:
    enum class Role : std::uint8_t { Entry, Exit };
    struct RememberedOrder {
        std::uint64_t order_id = 0;  // 0: an empty place
        Role role = Role::Entry;
        std::optional<std::uint64_t> exchange_oid;
        std::uint64_t position = 0;  // an exit's `position_id`
        bool accounted = false;      // a position check has read the exit's effect
        double covered = 0.0;        // of its fills, counted by the exchange's word beyond its frames
        std::uint64_t recorded_at = 0;  // the latest exchange time when it was recorded
    };
    const RememberedOrder* remembered(const std::optional<Cloid>& cloid, std::uint64_t oid) const;

    void check_entry_timeout(std::uint64_t now);
    void check_exit_timeout(std::uint64_t now);
    // The entry answered "filled" whose frames did not cover the answer by the end of the grace:
    // filled at the answered size and price.
    void finalize_answered_entry(std::uint64_t now);
    // A stamp taken before the first tick (0) becomes the tick's time.
    void restamp(std::uint64_t now);
    void remember(std::uint64_t order_id, Role role);
    // The time a conclusion of the manager carries: the latest exchange time, else `now`.
    std::uint64_t event_time(std::uint64_t now) const { return exchange_time != 0 ? exchange_time : now; }

    quandrel::hypercore::utils::NonceSource* nonces_;
    std::vector<OrderEvent> events_;
    // The latest entries and exits, oldest overwritten first.
    std::array<RememberedOrder, kRememberedOrders> remembered_{};
    std::size_t remembered_next_ = 0;
};

// Whether a signed size `szi` is a position on `direction`'s side.
inline bool on_side(delta::Direction direction, double szi) {
    return (direction == delta::Direction::Long && szi > OrderManager::kPositionTolerance) ||
           (direction == delta::Direction::Short && szi < -OrderManager::kPositionTolerance);
}

// Whether the exchange holds a position on `direction`'s side, with an entry price.
inline bool holds_side(delta::Direction direction, const ExchangePosition& pos) {
    return on_side(direction, pos.szi) && pos.entry_px > 0.0;
}

}  // namespace kelvane::orders
