// The price and volatility processors on a realistic tape (tests/core/processors/price_tape.hpp):
// time per trade of each processor alone and of the four in the engine's order, and the heap
// allocations per trade once warmed up (the goal is 0).
//
// Each iteration runs a fresh processor over the tape: the first fifth warms it up untimed, the rest
// is timed. `per_trade` is the time per timed trade, `allocs_per_trade` the allocations per timed
// trade; the median over the repetitions is the figure to quote.
#include <benchmark/benchmark.h>

#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vwap.hpp"
#include "tests/core/processors/price_tape.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kelvane::processors;
using Trade = kelvane::events::ExternalEvent::Trade;

constexpr std::uint64_t kStart = 1'797'501'600'000'000;  // 2026-12-17 10:00:00 UTC
constexpr std::size_t kTrades = 100'000;
constexpr std::size_t kWarmUp = kTrades / 5;

const std::vector<Trade>& tape() {
    static const auto t = kelvane::testing::price_tape(kTrades, kStart);
    return t;
}

// What the oscillator reads from earlier processors, computed once per trade of the tape.
struct AmroInputs {
    std::vector<VolatilityOutputs> volatility;
    std::vector<FlowImbalanceOutputs> flow;
};

const AmroInputs& amro_inputs() {
    static const AmroInputs in = [] {
        AmroInputs r;
        VolatilityProcessor v;
        FlowImbalanceProcessor flow;
        for (const auto& t : tape()) {
            v.on_trade(t);
            flow.on_trade(t);
            r.volatility.push_back(v.outputs());
            r.flow.push_back(flow.outputs());
        }
        return r;
    }();
    return in;
}

template <class Make, class Step>
void run_tape(benchmark::State& state, Make make, Step step) {
    const auto& trades = tape();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = make();
        for (std::size_t i = 0; i < kWarmUp; ++i) step(p, i, trades[i]);
        const auto before = g_allocations.load(std::memory_order_relaxed);
        state.ResumeTiming();
        for (std::size_t i = kWarmUp; i < trades.size(); ++i) step(p, i, trades[i]);
        state.PauseTiming();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(p);
        state.ResumeTiming();
    }
    const double timed = static_cast<double>(trades.size() - kWarmUp);
    state.counters["per_trade"] =
        benchmark::Counter(timed, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_trade"] =
        static_cast<double>(allocations) / (timed * static_cast<double>(state.iterations()));
}

void BM_Volatility(benchmark::State& state) {
    run_tape(state, [] { return VolatilityProcessor(); },
             [](VolatilityProcessor& p, std::size_t, const Trade& t) { benchmark::DoNotOptimize(p.on_trade(t)); });
}

void BM_Bipower(benchmark::State& state) {
    run_tape(state, [] { return BipowerProcessor(); },
             [](BipowerProcessor& p, std::size_t, const Trade& t) { p.on_trade(t); });
}

void BM_Amro(benchmark::State& state) {
    const auto& in = amro_inputs();
    run_tape(state, [] { return AmroProcessor(); }, [&](AmroProcessor& p, std::size_t i, const Trade& t) {
        benchmark::DoNotOptimize(p.on_trade(t, in.volatility[i], in.flow[i]));
    });
}

// With the engine's 100 ms ticks in tape time.
struct TickedVwap {
    VwapProcessor vwap;
    std::uint64_t next_tick = kStart;
};

void BM_Vwap(benchmark::State& state) {
    run_tape(state, [] { return TickedVwap(); }, [](TickedVwap& p, std::size_t, const Trade& t) {
        while (p.next_tick <= t.timestamp) {
            benchmark::DoNotOptimize(p.vwap.on_tick(p.next_tick));
            p.next_tick += 100'000;
        }
        benchmark::DoNotOptimize(p.vwap.on_trade(t));
    });
}

struct All {
    VolatilityProcessor volatility;
    BipowerProcessor bipower;
    AmroProcessor amro;
    TickedVwap vwap;
};

void BM_AllFourInTradePathOrder(benchmark::State& state) {
    const auto& in = amro_inputs();
    run_tape(state, [] { return All(); }, [&](All& p, std::size_t i, const Trade& t) {
        while (p.vwap.next_tick <= t.timestamp) {
            benchmark::DoNotOptimize(p.vwap.vwap.on_tick(p.vwap.next_tick));
            p.vwap.next_tick += 100'000;
        }
        benchmark::DoNotOptimize(p.volatility.on_trade(t));
        p.bipower.on_trade(t);
        benchmark::DoNotOptimize(p.amro.on_trade(t, p.volatility.outputs(), in.flow[i]));
        benchmark::DoNotOptimize(p.vwap.vwap.on_trade(t));
    });
}

BENCHMARK(BM_Volatility)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Bipower)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Amro)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Vwap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AllFourInTradePathOrder)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
