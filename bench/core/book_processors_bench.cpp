// The book and context processors and the sweep detector on realistic input: books of 20 levels a
// side drifting around a mid of 100,000 with random sizes and order counts, a tape of small trades
// with occasional large ones, and an asset context per second. Each benchmark reports the time per
// event (take the median of the repetitions) and the heap allocations per event after warm-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "core/processors/funding_oi.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/sweep.hpp"

namespace {

std::uint64_t g_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kelvane::events::BookEvent;
using kelvane::events::ExternalEvent;
using kelvane::processors::FundingOiProcessor;
using kelvane::processors::ObiProcessor;
using kelvane::processors::ResilienceProcessor;
using kelvane::processors::SweepProcessor;
using quandrel::hypercore::types::Side;

constexpr std::size_t kEvents = 4096;  // a power of two: the loops wrap with a mask
constexpr std::size_t kLevels = 20;

std::vector<BookEvent> books() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> size(0.001, 3.0);
    std::uniform_int_distribution<std::uint32_t> orders(1, 12);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<BookEvent> out(kEvents);
    double mid = 100'000.0;
    std::uint64_t t = 1'700'000'000'000'000;
    for (auto& b : out) {
        mid += step(rng);
        b.timestamp = t += 500'000;
        for (std::size_t i = 0; i < kLevels; ++i) {
            b.bids.push_back({mid - 0.5 - static_cast<double>(i), size(rng), orders(rng)});
            b.asks.push_back({mid + 0.5 + static_cast<double>(i), size(rng), orders(rng)});
        }
    }
    return out;
}

std::vector<ExternalEvent::Trade> tape() {
    std::mt19937_64 rng(11);
    std::exponential_distribution<double> size(40.0);  // mean 0.025 coins
    std::bernoulli_distribution large(0.01);
    std::bernoulli_distribution buy(0.5);
    std::normal_distribution<double> step(0.0, 2.0);
    std::vector<ExternalEvent::Trade> out(kEvents);
    double price = 100'000.0;
    std::uint64_t t = 1'700'000'000'000'000;
    for (auto& trade : out) {
        price += step(rng);
        trade.timestamp = t += 50'000;
        trade.price = price;
        trade.size = large(rng) ? 2.0 + size(rng) * 40.0 : size(rng);
        trade.side = buy(rng) ? Side::B : Side::A;
    }
    return out;
}

void finish(benchmark::State& state, std::uint64_t allocations) {
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_event"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// Per book: the imbalance, then the resilience, as the engine calls them.
void BM_BookUpdate(benchmark::State& state) {
    const auto input = books();
    ObiProcessor obi(100.0);
    ResilienceProcessor resilience;
    for (const auto& b : input) {
        obi.on_book(b);
        resilience.on_book(b);
    }
    std::size_t i = 0;
    const std::uint64_t before = g_allocations;
    for (auto _ : state) {
        const BookEvent& b = input[i++ & (kEvents - 1)];
        benchmark::DoNotOptimize(obi.on_book(b));
        resilience.on_book(b);
    }
    finish(state, g_allocations - before);
}
BENCHMARK(BM_BookUpdate)->Repetitions(9)->ReportAggregatesOnly(true);

// Per trade: the three trade-path hooks of these processors (the funding processor's price, the
// resilience trigger, the sweep detector), with a book every ten trades so measurements run.
void BM_TradePath(benchmark::State& state) {
    const auto trades = tape();
    const auto input = books();
    FundingOiProcessor funding;
    ResilienceProcessor resilience;
    SweepProcessor sweep;
    funding.on_context({.timestamp = 1'700'000'000'000'000, .open_interest = 5'000.0, .funding = 0.00001});
    const auto step = [&](std::size_t i) {
        const auto& t = trades[i & (kEvents - 1)];
        funding.record_price(t.price);
        resilience.on_trade(t);
        const bool emitted = sweep.on_trade(t, funding.outputs().funding_oi_delta, 0.5);
        if (i % 10 == 0) resilience.on_book(input[(i / 10) & (kEvents - 1)]);
        return emitted;
    };
    for (std::size_t i = 0; i < kEvents; ++i) step(i);
    std::size_t i = 0;
    const std::uint64_t before = g_allocations;
    for (auto _ : state) benchmark::DoNotOptimize(step(i++));
    finish(state, g_allocations - before);
}
BENCHMARK(BM_TradePath)->Repetitions(9)->ReportAggregatesOnly(true);

// Per asset context, the open interest wandering and the funding drifting through zero.
void BM_Context(benchmark::State& state) {
    std::mt19937_64 rng(13);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<ExternalEvent::AssetContext> input(kEvents);
    double oi = 5'000.0, rate = 0.00001;
    std::uint64_t t = 1'700'000'000'000'000;
    for (auto& c : input) {
        oi += step(rng) * 5.0;
        rate += step(rng) * 0.000001;
        c = {.timestamp = t += 1'000'000, .open_interest = oi, .funding = rate};
    }
    FundingOiProcessor funding;
    for (const auto& c : input) funding.on_context(c);
    std::size_t i = 0;
    const std::uint64_t before = g_allocations;
    for (auto _ : state) {
        funding.record_price(100'000.0 + static_cast<double>(i & 63));
        benchmark::DoNotOptimize(funding.on_context(input[i++ & (kEvents - 1)]));
    }
    finish(state, g_allocations - before);
}
BENCHMARK(BM_Context)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
