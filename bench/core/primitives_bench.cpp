// Per-operation cost of the engine's numeric building blocks at the capacities the processors
// use, each after a warm-up, with the heap allocations per operation of the timed loop
// (`allocs/op`, expected 0).
#include "bench/core/counting_new.hpp"
#include "core/primitives/decay.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/extremes_tracker.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/rolling_percentile.hpp"
#include "core/primitives/time_window_percentile.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace kelvane::primitives;

namespace {

// A fixed tape of values like a processor's inputs: a random walk with occasional jumps.
const std::vector<double>& tape() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(3);
        std::normal_distribution<double> step(0.0, 1.0);
        std::vector<double> v(1 << 16);
        double x = 100.0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            x += step(rng);
            v[i] = i % 997 == 0 ? x * 3.0 : x;
        }
        return v;
    }();
    return values;
}

double at(std::size_t i) { return tape()[i & (tape().size() - 1)]; }

// Runs the timed loop and reports allocations per operation.
template <class F>
void timed(benchmark::State& state, F&& op) {
    std::size_t i = 0;
    const auto before = bench_alloc::allocations();
    for (auto _ : state) op(i++);
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(bench_alloc::allocations() - before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void BM_RingBufferPush(benchmark::State& state) {
    RingBuffer<double> ring(static_cast<std::size_t>(state.range(0)));
    timed(state, [&](std::size_t i) {
        ring.push(at(i));
        benchmark::DoNotOptimize(ring.get(0));
    });
}
BENCHMARK(BM_RingBufferPush)->Arg(50)->Arg(14'400);

void BM_EmaUpdate(benchmark::State& state) {
    auto ema = Ema::with_span(800);
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(ema.update(at(i))); });
}
BENCHMARK(BM_EmaUpdate);

void BM_EwZScoreUpdate(benchmark::State& state) {
    auto z = EwZScore::with_span(400);
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(z.update(at(i))); });
}
BENCHMARK(BM_EwZScoreUpdate);

void BM_DecayFactor(benchmark::State& state) {
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(decay_factor(elapsed_us(i * 50'000, i * 49'000), 30e6)); });
}
BENCHMARK(BM_DecayFactor);

// Capacity and bins as the volatility and AMRO processors build them.
void BM_RollingPercentilePush(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    RollingPercentile p(n, 50);
    for (std::size_t i = 0; i < 4 * n; ++i) p.push(at(i));
    timed(state, [&](std::size_t i) { p.push(at(i)); });
}
BENCHMARK(BM_RollingPercentilePush)->Arg(500)->Arg(1800);

void BM_RollingPercentileRank(benchmark::State& state) {
    RollingPercentile p(500, 50);
    for (std::size_t i = 0; i < 2000; ++i) p.push(at(i));
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(p.rank(at(i))); });
}
BENCHMARK(BM_RollingPercentileRank);

// The VPIN percentile: 200 bins over 30 minutes, one sample every `range(0)` ms, window full.
void BM_TimeWindowPercentilePush(benchmark::State& state) {
    const auto step_us = static_cast<std::uint64_t>(state.range(0)) * 1000;
    TimeWindowPercentile p(200, 1'800'000'000);
    std::uint64_t now = 0;
    const std::uint64_t warm = 2 * 1'800'000'000ull / step_us;
    for (std::uint64_t i = 0; i < warm; ++i) p.push(now += step_us, at(i));
    state.counters["held"] = static_cast<double>(p.size());
    timed(state, [&](std::size_t i) { p.push(now += step_us, at(i)); });
}
BENCHMARK(BM_TimeWindowPercentilePush)->Arg(1000)->Arg(100);

void BM_TimeWindowPercentileRank(benchmark::State& state) {
    TimeWindowPercentile p(200, 1'800'000'000);
    std::uint64_t now = 0;
    for (std::size_t i = 0; i < 5000; ++i) p.push(now += 1'000'000, at(i));
    timed(state, [&](std::size_t i) { benchmark::DoNotOptimize(p.rank(at(i))); });
}
BENCHMARK(BM_TimeWindowPercentileRank);

// One update per trade, an epoch every 20 trades, the divergence test at each epoch.
void BM_ExtremesTrackerStep(benchmark::State& state) {
    ExtremesTracker price(10), level(10);
    bool any = false;
    timed(state, [&](std::size_t i) {
        if (i % 20 == 0) {
            price.advance_epoch();
            level.advance_epoch();
            any ^= detect_divergence(price, level);
        }
        price.update(at(i));
        level.update(-at(i + 7));
    });
    benchmark::DoNotOptimize(any);
}
BENCHMARK(BM_ExtremesTrackerStep);

}  // namespace
