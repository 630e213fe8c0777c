// The strategy: the position state machine of the one coin the engine trades.
//
// It decides entries from the setup evaluation and the engine's market state, sizes them from the
// equity and the coin's maximum leverage, and follows each position through `Entering` (entry
// order out), `Open`, `Exiting` (exit order out) and back to `NoPosition`. It never talks to the
// exchange: every decision is an `OrderIntent` queued in `intents()`, which the engine takes whole
// after each call and hands to the order manager and the order submission; bracket orders left on
// the exchange after their position closed are listed in `bracket_cancels()`. It learns of fills
// and cancels through `OrderEvent`s and of the exchange's own view of the position through account
// updates. The exit checks of an open position run on every trade (`check_exits`).
//
//   Strategy strategy(config, orders.size_scale());
//   strategy.on_signal_change(SignalContext{evaluator.result(), bid, ask, sweep, last_price, now,
//                                           equity, velocity});
//   co_await drain_and_log_intents(host, orders, strategy.intents(), now);
//
// Only the engine's task uses it, one call at a time; no call throws. Times are µs since the Unix
// epoch and come from the events (never from a clock); prices in the quote currency, sizes in coin
// units, distances in bps.
#pragma once

#include "core/config/engine_config.hpp"
#include "core/delta/direction.hpp"
#include "core/engine/setups/evaluator.hpp"
#include "core/orders/intents.hpp"
#include "core/orders/order_event.hpp"
#include "core/processors/sweep.hpp"
#include "core/strategy/position.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::strategy {

inline constexpr std::string_view kStrategyLogTarget = "kelvane::strategy::strategy";

// The exchange's minimum order value, in USDC.
inline constexpr double kMinOrderValue = 10.0;
// Sizes at or below this are no position (coin units).
inline constexpr double kSizeDust = 0.00001;
// A stuck entry or exit is reset after this long.
inline constexpr std::uint64_t kWatchdogUs = 60'000'000;

// What an entry decision reads; the engine assembles it on each evaluation.
struct SignalContext {
    const engine::setups::SetupEvaluation& evaluation;
    double best_bid = 0.0;  // 0 before the first best-bid-offer event
    double best_ask = 0.0;
    processors::SweepOutputs sweep;  // reads `sweep_active`, `sweep_tradeable`, `sweep_level`
    double last_price = 0.0;
    std::uint64_t now = 0;  // the tick time
    double equity = 0.0;
    double price_velocity_bps = 0.0;  // bps per second
};

// What an account update did to the position.
struct ReconcileOutcome {
    // The position matches the exchange's (or neither side has one).
    struct InSync {
        friend bool operator==(const InSync&, const InSync&) = default;
    };
    // An order is out: the update is not compared.
    struct Busy {
        friend bool operator==(const Busy&, const Busy&) = default;
    };
    // The exchange holds a position the strategy did not know of; it is now `Open`.
    struct Adopted {
        delta::Direction direction = delta::Direction::Long;
        double entry_price = 0.0;
        double size_btc = 0.0;
        friend bool operator==(const Adopted&, const Adopted&) = default;
    };
    // The exchange has no position: the local one is dropped.
    struct ForceClosed {
        friend bool operator==(const ForceClosed&, const ForceClosed&) = default;
    };
    struct SizeCorrected {
        double old_size = 0.0;
        double new_size = 0.0;
        friend bool operator==(const SizeCorrected&, const SizeCorrected&) = default;
    };

    std::variant<InSync, Busy, Adopted, ForceClosed, SizeCorrected> kind;

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(kind);
    }
    const Adopted* adopted() const { return std::get_if<Adopted>(&kind); }
    const SizeCorrected* size_corrected() const { return std::get_if<SizeCorrected>(&kind); }

    friend bool operator==(const ReconcileOutcome&, const ReconcileOutcome&) = default;
};

class Strategy {
public:
    // `size_scale` is 10^(the coin's size decimals), the order manager's: an entry whose size,
    // brought to that step, is worth less than the exchange minimum is not made.
    Strategy(const config::EngineConfig& config, double size_scale);

    // Entry decision, on each evaluation while the feed is live and no entry is pending.
    void on_signal_change(const SignalContext& ctx);
    // The watchdog, on every timer tick once warmed up.
    void on_tick(std::uint64_t now);
    // The time of the latest timer tick, set by the engine first thing on every tick: the stamps of
    // the strategy's timers (an exit's watchdog, the cooldown after a close) are taken on it, as
    // the order manager's are, never from a trade's or a fill's exchange time.
    void set_tick_time(std::uint64_t now) { tick_time_ = now; }
    // The exit checks of an open position, on every trade (trade time and price).
    void check_exits(std::uint64_t now, const engine::setups::SetupEvaluation& eval, double price);
    // Every fill and cancel the order manager reports, in order.
    void on_fill(const orders::OrderEvent& event);
    // Every account update: the exchange's signed size and entry price of the coin, and the stop
    // distance a position of that size is held to (an adopted one's stop, a grown one's nearest).
    ReconcileOutcome reconcile_position(double szi, double entry_px, double stop_bps, double price,
                                        std::uint64_t timestamp);
    // Start-up adoption of a position the exchange already holds (only from `NoPosition`).
    void adopt_position(PositionState state);
    // Closes an open position by an aggressive exit; nothing in any other state.
    void emit_exit(const orders::ExitReason& reason, std::uint64_t now);
    // The intents just taken were dropped unsent (signal-only mode): an entry leaves the strategy
    // in `NoPosition`, as a refused entry does (no cooldown), an exit leaves the position `Open` as
    // it was. Nothing is logged; the drain logged each intent it dropped.
    void withdraw_unsent();

    const PositionState& state() const { return state_; }
    // The order submission writes the bracket bookkeeping of the open record through this.
    PositionState& state() { return state_; }
    // Queued intents, oldest first; the engine takes them whole.
    std::vector<orders::OrderIntent>& intents() { return intents_; }
    const std::vector<orders::OrderIntent>& intents() const { return intents_; }
    // Client order ids of bracket orders to cancel; the engine takes them after applying fills.
    std::vector<Cloid>& bracket_cancels() { return bracket_cancels_; }

    const config::EngineConfig& config() const { return config_; }
    delta::Direction signal_direction() const { return signal_direction_; }
    std::optional<std::uint64_t> signal_since() const { return signal_since_; }
    std::optional<std::uint64_t> last_exit_at() const { return last_exit_at_; }
    std::optional<delta::Direction> last_exit_direction() const { return last_exit_direction_; }
    double strength_ema() const { return strength_ema_; }
    double prev_strength_ema() const { return prev_strength_ema_; }
    double strength_velocity() const { return strength_velocity_; }
    std::uint64_t strength_updated_at() const { return strength_updated_at_; }

private:
    void evaluate_entry(const SignalContext& ctx, const engine::setups::Setup& setup);
    bool cooling_down(delta::Direction direction, std::uint64_t now) const;
    void on_entry_filled(const orders::OrderEvent::EntryFilled& fill);
    void on_exit_filled(const orders::OrderEvent::ExitFilled& fill);
    void on_bracket_fill(const orders::OrderEvent::ExitFilled& fill);
    void on_order_cancelled();
    // Lists the position's bracket orders in `bracket_cancels`.
    void leave_brackets(const OpenPosition& position);
    void close_position(std::uint64_t timestamp, const OpenPosition& position);
    void track_strength(std::uint64_t now, const engine::setups::SetupInputs& inputs, delta::Direction direction);
    // The velocity exits; true when one was emitted.
    bool check_velocity_exits(std::uint64_t now, const engine::setups::SetupEvaluation& eval, double f);
    void check_brackets(std::uint64_t now, double price, double f);
    void reset_strength();

    config::EngineConfig config_;
    double size_scale_;
    delta::Direction signal_direction_ = delta::Direction::Flat;
    std::optional<std::uint64_t> signal_since_;
    std::optional<std::uint64_t> last_exit_at_;
    std::optional<delta::Direction> last_exit_direction_;
    PositionState state_;
    std::vector<orders::OrderIntent> intents_;
    std::vector<Cloid> bracket_cancels_;
    double strength_ema_ = 0.0;
    double prev_strength_ema_ = 0.0;
    double strength_velocity_ = 0.0;
    std::uint64_t strength_updated_at_ = 0;
    // The wait for a first best bid and ask has been logged.
    bool quote_wait_logged_ = false;
    std::uint64_t tick_time_ = 0;
};

}  // namespace kelvane::strategy
