// The trading engine of one coin.
//
// It owns every signal processor, the four RSI14 calculators, the windows, the setup evaluator,
// the strategy, the order manager, the metrics tracker, the event store, the optional push
// notifier and the senders of the indicator snapshot and of the order telemetry. The back end
// builds it, seeds it, then awaits `dispatch` once for every event of the engine's channel, one
// at a time, on the engine-loop task:
//
//   Engine engine(config, false, std::move(orders), std::move(telemetry_tx), "BTC");
//   engine.set_equity(account_value);
//   engine.warm_up_candles(closes_1m, closes_5m, closes_15m, closes_30m);
//   engine.adopt_open_position(Direction::Long, now_us, 100.0, 0.5, config.stop_bps);
//   auto snapshots = engine.subscribe();
//   for (;;) co_await engine.dispatch(co_await events.recv());
//
// A dispatch finishes the whole event, every exchange request included, before it returns; it
// never throws. A trade runs the windows, the processors in their fixed order, the strategy's exit
// checks and the order drain; a tick runs, at most once a second, the setup evaluation and the
// entry decision, then the timers, the exchange checks of timed-out orders and the drain.
// Entries start only after warm-up (500 trades, 50 CDM windows, 50 VPIN buckets). Times are µs of
// the events' own clocks.
#pragma once

#include "core/config/engine_config.hpp"
#include "core/engine/change_flags.hpp"
#include "core/engine/rsi.hpp"
#include "core/engine/setups/evaluator.hpp"
#include "core/events/event.hpp"
#include "core/interfaces/in_memory_persistence.hpp"
#include "core/metrics/metrics_tracker.hpp"
#include "core/notify/notifier.hpp"
#include "core/orders/order_manager.hpp"
#include "core/orders/order_submission.hpp"
#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/funding_oi.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/sweep.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"
#include "core/strategy/strategy.hpp"
#include "core/telemetry/order_telemetry.hpp"
#include "core/telemetry/snapshot.hpp"
#include "core/windowing/manager.hpp"
#include "platform/rt/watch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::engine {

inline constexpr std::string_view kDispatchLogTarget = "kelvane::engine::dispatch";

// The warm-up thresholds of the entry gate.
inline constexpr std::uint64_t kWarmupTrades = 500;
inline constexpr std::uint64_t kWarmupCdmWindows = 50;
inline constexpr std::uint64_t kWarmupVpinBuckets = 50;
// A quote spread above this is wide (bps).
inline constexpr double kWideSpreadBps = 3.0;
// Entries wait this long after a failed entry submission, and after an entry dropped unsent in
// signal-only mode; in signal-only mode the exit checks of a position wait as long after an exit
// dropped unsent.
inline constexpr std::uint64_t kEntrySuppressionUs = 30'000'000;
// The once-a-second evaluation runs when more than this has passed since the previous one.
inline constexpr std::uint64_t kEvaluationPeriodUs = 999'999;
inline constexpr std::uint64_t kHeartbeatPeriodUs = 29'999'999;
inline constexpr std::uint64_t kWarmupLogPeriodUs = 10'000'000;
// Consecutive evaluations without a trade that raise the stale-feed alarm, and the reminder period.
inline constexpr std::uint32_t kStaleAlarmStreak = 30;
inline constexpr std::uint32_t kStaleReminderEvery = 60;
// The exchange check of a timed-out entry waits this long beyond the entry timeout.
inline constexpr std::uint64_t kEntryVerifyExtraUs = 10'000'000;
// A trade row waits this long at most for the exchange's record of its exits' fills.
inline constexpr std::uint64_t kRowPricingLimitUs = 60'000'000;

// The processors' window definitions: Time 5 s, 30 s, 300 s; Volume 10, 50; Dollar 1,000,000; Tick 100.
using windowing::default_window_configs;

class Engine final : public orders::SubmissionHost {
public:
    using Snapshot = telemetry::IndicatorSnapshot;

    Engine(config::EngineConfig config, bool metrics_enabled, orders::OrderManager orders,
           std::optional<platform::rt::Sender<telemetry::TelemetryEvent>> telemetry, std::string coin);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Handles one event completely, exchange requests included.
    platform::rt::Task<void> dispatch(events::Event event);

    // Seeds the four RSI14 calculators with historical closes, oldest first.
    void warm_up_candles(const std::vector<double>& closes_1m, const std::vector<double>& closes_5m,
                         const std::vector<double>& closes_15m, const std::vector<double>& closes_30m);
    // Start-up adoption of a position the exchange already holds (Long or Short; Flat does nothing).
    // `leverage` is the position's own when its margin is isolated, 0 for a cross position.
    void adopt_open_position(delta::Direction direction, std::uint64_t entry_time, double entry_price, double size,
                             double stop_bps, double leverage = 0.0);
    void set_signal_only(bool enabled);
    void set_equity(double equity) { equity_ = equity; }
    // The start could not read the account state: no entry is decided until an account state has
    // been read and reconciled (one of the account stream, or the exchange asked again with the
    // checks' back-off); a position found then is adopted. Logs one WARN.
    void await_account_state();
    // At the end of a run, for each event queued when the user stopped it: a fill or an account
    // state is applied with orders off from then on (as in signal-only mode) and nothing is asked
    // of the exchange, no order, no cancel, no position read; any other event is not applied.
    platform::rt::Task<void> apply_at_stop(events::Event event);
    // At the end of a run, before the engine is released: the trade rows still waiting for the
    // exchange's record of their fills are written at the last trade (a stop asks nothing of the
    // exchange), then one WARN naming the position, the orders in flight and a position check still
    // owed that it leaves (the exchange keeps the position; the next start adopts it), or nothing
    // when it leaves none.
    void log_run_end();

    // A new receiver of the snapshot channel; the current value counts as seen by it.
    platform::rt::WatchReceiver<Snapshot> subscribe() const { return snapshot_tx_.subscribe(); }
    // Builds the snapshot of this moment and makes it the channel's value.
    void publish_snapshot(std::uint64_t now);

    // ---- SubmissionHost ----
    bool signal_only() const override { return signal_only_; }
    double last_price() const override { return last_price_; }
    std::optional<orders::ExitingPosition> exiting() const override;
    void suppress_entries(std::uint64_t now) override { entry_suppressed_since_ = now; }
    void send_order_telemetry(telemetry::OrderTelemetry record) override;
    void apply_fill(const orders::OrderEvent& event) override;

    // ---- read access (the owner, tests, the replay) ----
    const std::string& coin() const { return coin_; }
    metrics::MetricsTracker& metrics() { return metrics_; }
    const metrics::MetricsTracker& metrics() const { return metrics_; }
    orders::OrderManager& orders() { return orders_; }
    const orders::OrderManager& orders() const { return orders_; }
    strategy::Strategy& strategy() { return strategy_; }
    const strategy::Strategy& strategy() const { return strategy_; }
    const setups::SetupEvaluator& evaluator() const { return evaluator_; }
    const interfaces::InMemoryPersistence& event_store() const { return store_; }
    const RsiProcessor& rsi(events::RsiInterval interval) const;
    const processors::VolatilityProcessor& volatility() const { return volatility_; }
    const processors::CdmProcessor& cdm() const { return cdm_; }
    const processors::VpinProcessor& vpin() const { return vpin_; }
    const ChangeFlags& pending_flags() const { return pending_flags_; }
    std::uint64_t now() const { return now_; }
    double equity() const { return equity_; }
    double price_ema() const { return price_ema_; }
    double spread_bps() const { return spread_bps_; }
    double bid() const { return bid_; }
    double ask() const { return ask_; }
    double mid() const { return mid_; }
    bool wide_spread() const { return wide_spread_; }
    double price_velocity_bps() const { return price_velocity_bps_; }
    std::uint32_t trades_since_eval() const { return trades_since_eval_; }
    std::uint32_t stale_seconds() const { return stale_seconds_; }
    bool feed_stale() const { return feed_stale_; }
    bool warmed_up() const { return warmed_up_; }
    std::uint64_t entry_suppressed_since() const { return entry_suppressed_since_; }
    std::uint64_t exit_suppressed_since() const { return exit_suppressed_since_; }
    // The exchange's position is still to be read (after a fill that matched no order the engine
    // waits for, an exit refused as reduce-only, or a start that could not read the account): no
    // entry is made meanwhile.
    bool position_check_owed() const { return position_check_.has_value(); }
    std::uint64_t last_eval_time() const { return last_eval_time_; }

private:
    // Market data. A trade runs in two halves around the order drain: the processors and the
    // strategy's exit checks, then the warm-up gate, the change flags and the publication.
    struct TradeChanges {
        processors::VolatilityChanges volatility;
        processors::AmroChanges amro;
        processors::VwapChanges vwap;
        processors::CdmChanges cdm;
        processors::VpinChanges vpin;
        processors::WalletFlowChanges wallet;
        bool sweep = false;
    };
    TradeChanges on_trade(const events::ExternalEvent::Trade& trade);
    void finish_trade(std::uint64_t timestamp, const TradeChanges& changes);
    void on_book(const events::BookEvent& book);
    void on_bbo(const events::ExternalEvent::Bbo& bbo);
    void on_context(const events::ExternalEvent::AssetContext& context);
    void on_candle(const events::ExternalEvent::Candle& candle);
    void fill_snapshot(Snapshot& s, std::uint64_t now) const;
    void check_warmup_transition();
    void log_warmup_progress(std::uint64_t now);
    RsiProcessor& rsi_of(events::RsiInterval interval);

    // Trading path and timers.
    platform::rt::Task<void> on_tick(std::uint64_t now);
    void evaluate(std::uint64_t now);
    platform::rt::Task<void> verify_entry(std::uint64_t now);
    platform::rt::Task<void> verify_exit(std::uint64_t now);
    platform::rt::Task<void> on_fill(const orders::OrderEvent& event);
    // The part of a fill or cancel notice that asks nothing of the exchange: routed to its order
    // and the order manager's conclusions applied.
    void take_fill(const orders::OrderEvent& event);
    platform::rt::Task<void> on_equity_update(const events::Event::EquityUpdate& update);
    // Who read the exchange's position: its account stream (stamped with the exchange's time, on a
    // connection of its own), or a REST read the engine or its order manager asked for.
    enum class WordSource : std::uint8_t { Stream, Check };
    // The one road of the exchange's word on the position, as of `as_of` (exchange time): it settles
    // the order under way as that order's own check would (an entry the exchange holds opens at its
    // size and price, or times out once only the exchange can tell; an exit not sent yet is
    // withdrawn; a sent exit closes what the exchange no longer holds, or reverts to Open once its
    // check is due), then reconciles the position. False when the order under way still waits for
    // its own news (the word changed nothing).
    bool apply_exchange_word(const orders::ExchangePosition& word, std::uint64_t as_of, WordSource source);
    bool settle_entry_by_word(const orders::ExchangePosition& word, std::uint64_t as_of, WordSource source);
    bool settle_exit_by_word(const orders::ExchangePosition& word);
    // Applies the answer of one of the order manager's own checks (`OrderManager::exchange_word`).
    void apply_manager_word();
    // Brings the strategy's position in line with the exchange's (signed size, entry price, its
    // own leverage when isolated) as read at `timestamp`, logs the outcome and ends a pending exit
    // the exchange has closed. The other side on the exchange closes the local position and adopts
    // the exchange's.
    strategy::ReconcileOutcome reconcile(double szi, double entry_px, std::uint64_t timestamp, double leverage = 0.0);
    strategy::ReconcileOutcome reconcile_once(double szi, double entry_px, std::uint64_t timestamp,
                                              double leverage = 0.0);
    // A position's leverage: `leverage`, the exchange's for an isolated one, else (0) its notional
    // over the account's equity; 0 when the equity is unknown.
    double position_leverage(double size, double entry_price, double leverage) const;
    // The stop distance of a position taken from the exchange: the run's `stop_bps`, or the shorter
    // one of the position's own leverage when that is the higher, so that the stop lies inside the
    // move that would take the margin.
    double adopt_stop_bps(double size, double entry_price, double stop_bps, double leverage) const;
    // A new position starts: its own closed-trade totals, row of refused exits and position number.
    void new_position();
    // A fill of the user stream, routed by the order it names (client order id, else exchange
    // order id); one naming no order the engine knows goes by its direction text and the order
    // state.
    void route_fill(std::uint64_t oid, const std::optional<orders::Cloid>& cloid, std::uint64_t timestamp,
                    double price, double size, bool entry_side, delta::Direction direction = delta::Direction::Flat);
    // A fill of an entry that is not (or no longer) pending: never counted against another entry;
    // the exchange's position is checked (`position_check_`).
    // A fill of the other side than the position held (a flip, "Long > Short") closes the position
    // first: that part counts in its trade as an exit fill that matched no exit does.
    void unmatched_entry_fill(std::uint64_t timestamp, double price, double size, delta::Direction direction);
    // A fill of an exit (or of an unknown order) that no pending exit of this position takes: never
    // counted against a pending entry or a later position's exit. The exchange's position is
    // checked; `this_position` when the fill may have reduced the current position (its closed
    // trade then counts it once the exchange shows the position smaller or gone).
    void unmatched_exit_fill(std::uint64_t oid, std::uint64_t timestamp, double price, double size,
                             bool this_position);
    // Keeps an exit fill that matched no exit for the position held (`held_exit_fills_`).
    void hold_exit_fill(double size, double price);
    // Owes the position check (`position_check_`): the exchange's position is to be read, no entry
    // is made meanwhile. `fill_time` is the exchange time of what made it owed; an account state of
    // the stream stamped at or after it, once reconciled, settles it.
    void owe_position_check(std::uint64_t fill_time, std::string_view cause);
    // The owed position check: once the strategy has settled, the exchange's position is read and
    // reconciled; a failed read is asked again after the retry's pause.
    platform::rt::Task<void> check_exchange_position();
    // An exchange cancel notice, routed by the order it names.
    void on_cancel_notice(const orders::OrderEvent& event);
    // Whether an order or a position is being followed (the timers and checks then run also
    // before warm-up).
    bool tracking() const;
    void apply_queued_events();
    platform::rt::Task<void> drain(std::uint64_t now);
    // Whether the drain has anything to do now (intents, an aggressive exit to send or, in
    // signal-only mode, to withdraw, brackets to place).
    bool drain_waiting() const;
    // Signal-only mode with an exit recorded but unsent: it is dropped and the position stays
    // Open, as for an exit intent dropped unsent.
    void withdraw_unsent_exit(std::uint64_t now);
    // After a signal-only drain dropped intents: the strategy back where an unsent order leaves
    // it, and entries (or the exit checks) paused.
    void withdraw_suppressed(std::uint64_t now);
    // Signal-only mode: the exit checks wait after an exit was dropped unsent. Stamped and measured
    // on the tick clock.
    bool exits_paused() const {
        const std::uint64_t now = orders_.tick_time;
        return signal_only_ && exit_suppressed_since_ != 0 && now >= exit_suppressed_since_ &&
               now - exit_suppressed_since_ < kEntrySuppressionUs;
    }
    void heartbeat(std::uint64_t now);
    // An exit part of `size` at `price` counts in the position's trade, the equity and the
    // notification.
    void count_exit_part(const strategy::OpenPosition& position, double size, double price);
    // The exit notice of a part of `position` closed at `price`, `net` its P&L less the exit fee.
    void notify_exit_part(const strategy::OpenPosition& position, double size, double price, double net);
    // The position has closed: its one trade row, now when every part of it is priced, else once
    // the exchange's record of its exits' fills prices the rest (`pending_rows_`).
    void close_trade(const strategy::OpenPosition& position, std::uint64_t exit_time, std::string exit_reason);
    // Asks the exchange's record of fills for the oldest row waiting for its price, on the checks'
    // retry; past `kRowPricingLimitUs` it takes the last trade.
    platform::rt::Task<void> price_pending_rows();
    struct PendingRow;
    // The mean price of the rest of a row from the fills of the position's exits, when any is found.
    std::optional<double> exit_fills_price(const PendingRow& row,
                                           const std::vector<quandrel::hypercore::types::Fill>& fills) const;
    void finish_row(PendingRow& row, double price, std::string_view source);
    // Writes the oldest waiting row at the last trade (the entry price before any trade).
    void finish_row_at_last_trade();

    // Components, in the order they are built.
    platform::rt::WatchSender<Snapshot> snapshot_tx_;
    processors::VolatilityProcessor volatility_;
    processors::FundingOiProcessor funding_;
    processors::KyleLambdaProcessor kyle_;
    processors::EntropyProcessor entropy_;
    processors::AmroProcessor amro_;
    processors::VwapProcessor vwap_;
    processors::CdmProcessor cdm_;
    processors::VpinProcessor vpin_;
    processors::ObiProcessor obi_;
    processors::WalletFlowProcessor wallet_flow_;
    processors::SweepProcessor sweep_;
    setups::SetupEvaluator evaluator_;
    strategy::Strategy strategy_;
    orders::OrderManager orders_;
    interfaces::InMemoryPersistence store_;
    windowing::WindowManager windows_;
    metrics::MetricsTracker metrics_;
    std::optional<notify::Notifier> notifier_;
    processors::BipowerProcessor bipower_;
    processors::ResilienceProcessor resilience_;
    processors::HawkesProcessor hawkes_;
    processors::FlowImbalanceProcessor flow_;
    RsiProcessor rsi_1m_, rsi_5m_, rsi_15m_, rsi_30m_;

    // Own state.
    std::string coin_;
    std::uint64_t now_ = 0;
    double last_price_ = 0.0;
    std::optional<double> price_ema_seen_;
    double price_ema_ = 0.0;
    double equity_ = 0.0;
    double maker_fee_;
    double taker_fee_;
    double stop_bps_;
    double spread_bps_ = 0.0;
    double bid_ = 0.0;
    double ask_ = 0.0;
    double mid_ = 0.0;
    bool wide_spread_ = false;
    double price_velocity_bps_ = 0.0;
    double velocity_ref_ema_ = 0.0;
    std::uint64_t velocity_ref_time_ = 0;
    std::uint64_t last_eval_time_ = 0;
    std::uint64_t last_heartbeat_time_ = 0;
    std::uint64_t last_warmup_log_time_ = 0;
    std::uint64_t entry_suppressed_since_ = 0;
    std::uint64_t exit_suppressed_since_ = 0;
    std::uint32_t trades_since_eval_ = 0;
    std::uint32_t stale_seconds_ = 0;
    bool feed_stale_ = false;
    bool warmed_up_ = false;
    bool signal_only_ = false;
    ChangeFlags pending_flags_;
    telemetry::TelemetrySender telemetry_;
    // Time of the newest own fill applied: account states older than it are not reconciled.
    std::uint64_t last_fill_time_ = 0;
    // The owed position check: the newest exchange time of what made it owed, its retry (which a
    // further cause keeps), what made it owed (for the log), and whether its wait for a settled
    // strategy was logged.
    struct PositionCheck {
        std::uint64_t fill_time = 0;
        orders::CheckRetry retry{};
        std::string_view cause;
        bool wait_logged = false;
    };
    std::optional<PositionCheck> position_check_;
    // The exit fills of the position being closed, for its closed-trade record.
    struct CloseTally {
        double size = 0.0;
        double value = 0.0;  // Σ size × exit price
        double pnl = 0.0;    // before fees
        double exit_fees = 0.0;
        double unpriced = 0.0;  // closed on the exchange's word, its price still to be read
        double unpriced_charged = 0.0;  // of it, what a reading's equity already counted
        void add(double fill_size, double fill_price, double fill_pnl, double fee) {
            size += fill_size;
            value += fill_size * fill_price;
            pnl += fill_pnl;
            exit_fees += fee;
        }
    } close_tally_;
    // Exit fills that matched no pending exit while a position was held: counted into the trade
    // (and the equity) once the exchange shows the position smaller or gone, dropped otherwise.
    CloseTally held_exit_fills_;
    // The trade of `position` that closed at `exit_time`, part of it still to be priced.
    struct PendingRow {
        strategy::OpenPosition position;
        CloseTally tally;
        std::uint64_t exit_time = 0;
        std::string exit_reason;
        orders::OrderManager::PositionExits exits;
        orders::CheckRetry retry{};
        std::uint64_t concluded_at = 0;  // tick time
    };
    std::vector<PendingRow> pending_rows_;
    // While a reading of the exchange's position that carries the account's equity is applied: that
    // equity already counts what the reading concludes (an exit part, a close), so those leave the
    // equity as it is.
    bool equity_from_word_ = false;
    // The user has stopped the run: nothing more is asked of the exchange.
    bool stopping_ = false;
    // The reason of the latest exit the engine sent for the position held ("" when none).
    std::string position_exit_reason_;
    // Writes the trade row of `position` from `tally`.
    void send_closed_trade(const strategy::OpenPosition& position, const CloseTally& tally, std::uint64_t exit_time,
                           std::string exit_reason);
    // Reused buffer of the order manager's queued events.
    std::vector<orders::OrderEvent> queued_;
};

}  // namespace kelvane::engine
