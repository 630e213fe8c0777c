// The strategy's per-trade exit checks on an open position over a realistic random-walk tape:
// the trailing ratchet, the stop and take-profit checks, and with the velocity exits and brackets
// switched on, the signal-strength tracking and the bracket reprice checks (brackets already
// resting, so nothing is queued). The stop and target are far enough that the position stays open.
// Each benchmark reports the time per trade (take the median of the repetitions) and the heap
// allocations per trade, which must be 0.
#include <benchmark/benchmark.h>

#include "bench/core/counting_new.hpp"
#include "core/strategy/strategy.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace {

using kelvane::delta::Direction;
using kelvane::engine::setups::SetupEvaluation;
using kelvane::strategy::Cloid;
using kelvane::strategy::OpenPosition;
using kelvane::strategy::PositionState;
using kelvane::strategy::Strategy;

constexpr std::size_t kTrades = 1 << 16;  // a power of two: the loop wraps with a mask

std::vector<double> tape() {
    std::mt19937_64 rng(19);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<double> out(kTrades);
    double price = 100'000.0;
    for (double& p : out) {
        price *= 1.0 + 0.00002 * n(rng);
        p = price;
    }
    return out;
}

void run(benchmark::State& state, bool all_checks) {
    const auto prices = tape();
    kelvane::config::EngineConfig config(40.0);
    // Keep the position open whatever the walk does: the checks run in full on every trade.
    config.stop_bps = 5'000.0;
    config.tp_bps = 1e9;
    config.trail_activation_bps = 1e9;
    config.trail_tighten_bps = 1e9;
    config.velocity_exits_enabled = all_checks;
    config.exchange_brackets_enabled = all_checks;
    Strategy strategy(config, 100'000.0);

    OpenPosition p;
    p.direction = Direction::Long;
    p.entry_price = 100'000.0;
    p.size_btc = 0.01;
    p.notional = 1'000.0;
    p.hwm = 100'000.0;
    p.current_stop = 50'000.0;
    p.trailing_active = all_checks;  // the brackets run only with the trail active
    p.trail_distance_bps = 10'000.0;  // its stop stays far below
    p.resting_exit_id = Cloid::from_order_number(1);
    p.resting_exit_price = p.current_stop;
    p.tp_id = Cloid::from_order_number(2);
    p.tp_price = 100'000.0;
    strategy.adopt_position(PositionState{PositionState::Open{p}});

    const SetupEvaluation eval;
    std::uint64_t now = 1'700'000'000'000'000;
    std::size_t i = 0;
    const auto before = bench_alloc::allocations();
    for (auto _ : state) {
        // Trades 1 ms apart; each trade's bracket reprice check runs and finds the interval not over.
        strategy.check_exits(now += 1'000, eval, prices[i++ & (kTrades - 1)]);
        strategy.intents().clear();
        auto* open = strategy.state().open();
        open->resting_exit_updated_at = now;  // as if each reprice was sent
        open->tp_updated_at = now;
        benchmark::DoNotOptimize(open->current_stop);
    }
    const double trades = static_cast<double>(state.iterations());
    state.counters["allocs_per_trade"] = static_cast<double>(bench_alloc::allocations() - before) / trades;
}

void BM_CheckExitsDefault(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_CheckExitsDefault);

void BM_CheckExitsVelocityAndBrackets(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_CheckExitsVelocityAndBrackets);

}  // namespace

BENCHMARK_MAIN();
