// A strategy with the market around it, for scenario tests: evaluations, trades, fills and cancels
// as one-line steps, times counted from a fixed start.
#pragma once

#include "core/config/engine_config.hpp"
#include "core/engine/setups/evaluator.hpp"
#include "core/orders/intents.hpp"
#include "core/orders/order_event.hpp"
#include "core/processors/sweep.hpp"
#include "core/strategy/strategy.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kelvane::strategy::testing {

inline constexpr std::uint64_t kT0 = 1'700'000'000'000'000;
inline constexpr std::uint64_t kSec = 1'000'000;

// µs from the start; `s` may be fractional (4.9 s).
constexpr std::uint64_t at(double s) { return kT0 + static_cast<std::uint64_t>(s * 1'000'000.0 + 0.5); }

// An evaluation holding a setup in `direction` (none for Flat).
inline engine::setups::SetupEvaluation evaluation(
    delta::Direction direction, engine::setups::TrendFilter trend = engine::setups::TrendFilter::Ranging) {
    engine::setups::SetupEvaluation e;
    e.trend_filter = trend;
    if (direction != delta::Direction::Flat) {
        engine::setups::Setup setup;
        setup.direction = direction;
        setup.pattern = engine::setups::SetupPattern::SweepReversal;
        setup.confidence = engine::setups::Confidence::High;
        e.setup = setup;
        e.direction = direction;
    }
    return e;
}

struct Market {
    double bid = 99.9;
    double ask = 100.1;
    double price = 100.0;
    double equity = 100.0;
    double velocity = 0.0;
    processors::SweepOutputs sweep{};
};

struct Harness {
    config::EngineConfig config;
    Strategy strategy;
    Market market;

    explicit Harness(config::EngineConfig c = config::EngineConfig(40.0), double size_scale = 100'000.0)
        : config(c), strategy(config, size_scale) {}

    void signal(std::uint64_t now, const engine::setups::SetupEvaluation& e) {
        strategy.on_signal_change(SignalContext{e, market.bid, market.ask, market.sweep, market.price, now,
                                                market.equity, market.velocity});
    }
    // Two evaluations of a setup 5 s apart: the second admits it (other conditions holding).
    void enter(delta::Direction d, std::uint64_t since) {
        signal(since, evaluation(d));
        signal(since + 5 * kSec, evaluation(d));
    }
    void trade(std::uint64_t now, double price,
               const engine::setups::SetupEvaluation& e = evaluation(delta::Direction::Flat)) {
        strategy.check_exits(now, e, price);
    }
    void entry_fill(double size, double price, std::uint64_t ts, delta::Direction d = delta::Direction::Long) {
        strategy.on_fill(orders::OrderEvent{orders::OrderEvent::EntryFilled{1, price, size, ts, d}});
    }
    void exit_fill(double size, double price, std::uint64_t ts) {
        strategy.on_fill(orders::OrderEvent{orders::OrderEvent::ExitFilled{2, price, size, ts}});
    }
    void cancel(orders::CancelReason reason) {
        strategy.on_fill(orders::OrderEvent{orders::OrderEvent::OrderCancelled{1, reason}});
    }
    // Takes the queued intents, leaving none.
    std::vector<orders::OrderIntent> take() {
        std::vector<orders::OrderIntent> out = std::move(strategy.intents());
        strategy.intents().clear();
        return out;
    }
    // An open position taken over as the engine does at start-up.
    void open(delta::Direction d, double entry, double size, std::uint64_t opened_at) {
        OpenPosition p;
        p.direction = d;
        p.entry_price = entry;
        p.size_btc = size;
        p.notional = entry * size;
        p.opened_at = opened_at;
        p.hwm = entry;
        p.current_stop = d == delta::Direction::Long ? entry * (1.0 - config.stop_bps / 10'000.0)
                                                     : entry * (1.0 + config.stop_bps / 10'000.0);
        p.initial_stop = p.current_stop;
        p.signal_snapshot = SignalSnapshot{d, std::nullopt, std::nullopt};
        strategy.adopt_position(PositionState{PositionState::Open{p}});
    }
    const OpenPosition& position() const { return *strategy.state().open(); }
    std::string_view state() const { return text(strategy.state()); }
};

}  // namespace kelvane::strategy::testing
