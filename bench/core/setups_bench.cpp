// The setup evaluator's once-a-second update on realistic, drifting processor outputs (the 4-hour
// price history full, setups found on part of the updates), and `match_setup` alone on inputs
// that make an exhaustion setup. Each benchmark reports the time per call (take the median of the
// repetitions) and the heap allocations per call; an update allocates only a found setup's reason
// text.
#include <benchmark/benchmark.h>

#include "bench/core/counting_new.hpp"
#include "core/engine/setups/evaluator.hpp"
#include "core/engine/setups/patterns.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace kelvane::engine::setups;
using kelvane::delta::Direction;

constexpr std::size_t kFrames = 4096;  // a power of two: the loops wrap with a mask

// One snapshot of everything the evaluator reads in an update, held by value so that a tape of
// them can be prepared before timing.
struct Frame {
    kelvane::processors::ObiOutputs obi;
    kelvane::processors::VwapOutputs vwap;
    kelvane::processors::AmroOutputs amro;
    kelvane::processors::CdmOutputs cdm;
    kelvane::processors::VpinOutputs vpin;
    kelvane::processors::SweepOutputs sweep;
    kelvane::processors::WalletFlowOutputs wallet;
    double rsi[4] = {50, 50, 50, 50};
    kelvane::processors::VolatilityOutputs volatility;
    kelvane::processors::FlowImbalanceOutputs flow;
    double price = 0.0;
    double velocity = 0.0;
    double spread = 0.0;
};

// Builds the tape by evolving a single state and copying it out once per frame. Neighbouring
// frames are therefore correlated, as real readings a second apart would be, instead of being
// independent draws.
std::vector<Frame> frames() {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> n(0.0, 1.0);
    std::bernoulli_distribution sweep(0.05);
    // A random step scaled by `step` and held within the bounds. At 0.98 with a step of 0.08 and a
    // draw of 1.0, the sum 1.06 is clamped to 1.0, and the value can leave the edge on the next
    // inward draw.
    const auto walk = [&](double& x, double step, double lo, double hi) { x = std::clamp(x + step * n(rng), lo, hi); };
    std::vector<Frame> out(kFrames);
    Frame f;
    f.price = 100'000.0;
    // Stays at the starting price for the whole tape while the price drifts, so the distance
    // between the two varies. The volatility outputs keep their defaults.
    f.vwap.vwap_daily = 100'000.0;
    for (auto& frame : out) {
        walk(f.flow.flow_imb_30s, 0.08, 0.0, 1.0);
        walk(f.flow.flow_imb_1m, 0.05, 0.0, 1.0);
        walk(f.flow.flow_imb_5m, 0.03, 0.0, 1.0);
        walk(f.flow.flow_imb_1h, 0.01, 0.0, 1.0);
        walk(f.obi.obi_weighted_imbalance, 0.1, -1.0, 1.0);
        f.obi.obi_velocity = 0.01 * n(rng);
        walk(f.cdm.cdm_normalized, 0.3, -4.0, 4.0);
        walk(f.cdm.cdm_momentum, 0.2, -2.0, 2.0);
        f.cdm.cdm_momentum_zscore = 1.5 * n(rng);
        // Derived from the value walked just above, so it has to come after that step to describe
        // the same frame.
        f.cdm.cdm_divergence = std::abs(f.cdm.cdm_normalized) > 2.0;
        walk(f.vpin.vpin_directional, 0.1, -1.0, 1.0);
        walk(f.wallet.wfi_smart_flow, 0.1, -1.0, 1.0);
        walk(f.wallet.wfi_divergence, 0.1, -1.0, 1.0);
        walk(f.amro.amro_value, 4.0, 0.0, 100.0);
        for (double& r : f.rsi) walk(r, 4.0, 0.0, 100.0);
        // Both flags share one draw, so they always agree; about one frame in twenty has them set.
        // The direction is drawn on each frame regardless.
        f.sweep.sweep_active = f.sweep.sweep_tradeable = sweep(rng);
        f.sweep.sweep_direction = n(rng) > 0 ? Direction::Long : Direction::Short;
        f.sweep.sweep_confidence = 0.7;
        // The step is relative, with a standard deviation of 0.02 %, or about 20 at a price of
        // 100'000.
        f.price *= 1.0 + 0.0002 * n(rng);
        f.velocity = 0.3 * n(rng);
        f.spread = 0.5 + std::abs(n(rng));
        frame = f;
    }
    return out;
}

// The arguments are matched by position. The four RSI values and the other doubles would still
// compile if swapped, so a change to the order of `SetupReadings` must be repeated here.
SetupReadings readings(const Frame& f, std::uint64_t now) {
    return SetupReadings{f.obi,    f.vwap,   f.amro,       f.cdm,  f.vpin,  f.sweep,    f.wallet,  f.rsi[0], f.rsi[1],
                         f.rsi[2], f.rsi[3], f.volatility, f.flow, f.price, now,        f.velocity, f.spread};
}

void BM_SetupEvaluatorUpdate(benchmark::State& state) {
    const auto tape = frames();
    const kelvane::config::SetupConfig config;
    SetupEvaluator evaluator(config);
    // Carries on from the history fill into the timed loop, so the evaluator sees time advance by
    // one second per update without a gap.
    std::uint64_t now = 1'700'000'000'000'000;
    std::size_t i = 0;
    // Fill the price history first so the price trend rule runs.
    for (std::size_t k = 0; k < config.price_history_len; ++k) evaluator.update(readings(tape[k & (kFrames - 1)], now += 1'000'000));
    std::uint64_t setups = 0;
    // Read after the fill, so the allocations of building the history are left out.
    const auto before = bench_alloc::allocations();
    for (auto _ : state) {
        // The mask replays the tape from the start after 4096 updates: index 4096 becomes 0. The
        // price jumps at that seam, while the time keeps rising.
        evaluator.update(readings(tape[i++ & (kFrames - 1)], now += 1'000'000));
        setups += evaluator.setup().has_value();
        benchmark::DoNotOptimize(evaluator.result());
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["allocs_per_update"] = static_cast<double>(bench_alloc::allocations() - before) / calls;
    // Puts the allocation figure in context, since the reason text is allocated only for updates
    // that find a setup.
    state.counters["setup_share"] = static_cast<double>(setups) / calls;
}
BENCHMARK(BM_SetupEvaluatorUpdate);

// The inputs describe selling pressure that the other readings contradict: the book accumulates,
// RSI and AMRO are oversold, CDM recovers to the long side and VPIN shows informed buying. They
// are fixed, so each call takes the same path.
void BM_MatchSetupExhaustion(benchmark::State& state) {
    SetupInputs in;
    in.flow_state = FlowState::Selling;
    in.book_state = BookState::Accumulating;
    in.rsi_state = RsiState::Oversold;
    in.amro_state = AmroState::Oversold;
    in.cdm_state = CdmState::recovery(Direction::Long);
    in.vpin_state = VpinState::InformedBuying;
    in.vpin_directional = 0.35;
    const auto before = bench_alloc::allocations();
    for (auto _ : state) {
        auto setup = match_setup(in, TrendFilter::Ranging);
        benchmark::DoNotOptimize(setup);
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(bench_alloc::allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatchSetupExhaustion);

// Leaves the inputs at their defaults, for comparison with the exhaustion case above.
void BM_MatchSetupNone(benchmark::State& state) {
    const SetupInputs in;
    for (auto _ : state) {
        auto setup = match_setup(in, TrendFilter::Ranging);
        benchmark::DoNotOptimize(setup);
    }
}
BENCHMARK(BM_MatchSetupNone);

}  // namespace

// Defines `main`, so another file linked into the same program must not use this macro too.
BENCHMARK_MAIN();
