// One public trade through the engine's whole trade path after warm-up: the dispatch frame, the
// windows, every processor in order, the exit checks, the drain check, the warm-up gate, the
// change flags and the snapshot publication. With allocations per trade, and the same trades with
// a tick every 100 ms of their time (the engine's load of a market tape in trades per second).
#include "bench/core/counting_new.hpp"
#include "core/engine/dispatch.hpp"
#include "platform/rt/runtime.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using kelvane::engine::Engine;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;

std::unique_ptr<Engine> make_engine() {
    kelvane::orders::OrderManagerSettings s;
    s.coin = "BTC";
    s.size_decimals = 5;
    s.max_price_decimals = 1;
    s.first_order_id = 1'765'000'000'000;
    static const auto key =
        std::make_shared<const quandrel::eth::PrivateKey>(quandrel::eth::PrivateKey::generate());
    kelvane::orders::OrderManager orders(nullptr, key, s);
    return std::make_unique<Engine>(kelvane::config::EngineConfig(40.0), false, std::move(orders), std::nullopt,
                                    "BTC");
}

// A random walk of trades around 97,000, 20 per second, a third with one of 64 wallets.
std::vector<ExternalEvent::Trade> tape(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 2.0);
    std::exponential_distribution<double> size(20.0);
    std::vector<std::optional<kelvane::events::WalletText>> wallets;
    for (int i = 0; i < 64; ++i)
        wallets.push_back(kelvane::events::WalletText::from_text(fmt::format("0x{:040x}", 0xabc000 + i)));
    std::vector<ExternalEvent::Trade> out;
    out.reserve(n);
    double price = 97'000.0;
    std::uint64_t ts = 1'765'000'000'000'000;
    for (std::size_t i = 0; i < n; ++i) {
        ExternalEvent::Trade t;
        price += step(rng);
        ts += 50'000;
        t.timestamp = ts;
        t.price = price;
        t.size = 0.0001 + size(rng);
        t.side = rng() % 2 ? kelvane::events::Side::A : kelvane::events::Side::B;
        t.tid = i + 1;
        if (rng() % 3 == 0) t.wallet = wallets[rng() % wallets.size()];
        out.push_back(t);
    }
    return out;
}

platform::rt::Task<void> run(Engine& engine, const std::vector<ExternalEvent::Trade>& trades, std::size_t& i,
                             benchmark::State* state, bool ticks) {
    std::uint64_t next_tick = 0;
    auto one = [&]() -> platform::rt::Task<void> {
        const auto& t = trades[i++ % trades.size()];
        if (ticks) {
            if (next_tick == 0) next_tick = t.timestamp;
            while (next_tick <= t.timestamp) {
                co_await engine.dispatch(Event{Event::Tick{next_tick}});
                next_tick += 100'000;
            }
        }
        co_await engine.dispatch(Event{ExternalEvent{t}});
    };
    if (!state) {
        for (std::size_t k = 0; k < trades.size(); ++k) co_await one();
        co_return;
    }
    for (auto _ : *state) co_await one();
}

void trade_path(benchmark::State& state, bool ticks) {
    auto engine = make_engine();
    // Warm up on one tape, measure on its continuation.
    const auto warm = tape(20'000, 7);
    std::size_t i = 0;
    platform::rt::block_on(run(*engine, warm, i, nullptr, ticks));
    if (!engine->warmed_up()) state.SkipWithError("engine did not warm up");
    auto trades = tape(200'000, 11);
    const std::uint64_t shift = warm.back().timestamp - trades.front().timestamp + 50'000;
    for (auto& t : trades) t.timestamp += shift;
    i = 0;
    const std::uint64_t before = bench_alloc::allocations();
    platform::rt::block_on(run(*engine, trades, i, &state, ticks));
    state.counters["allocs/trade"] = benchmark::Counter(static_cast<double>(bench_alloc::allocations() - before),
                                                        benchmark::Counter::kAvgIterations);
    state.counters["trades/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_TradePathAfterWarmUp(benchmark::State& state) { trade_path(state, false); }
BENCHMARK(BM_TradePathAfterWarmUp)->UseRealTime()->Iterations(100'000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TradesWithTicksEvery100ms(benchmark::State& state) { trade_path(state, true); }
BENCHMARK(BM_TradesWithTicksEvery100ms)->UseRealTime()->Iterations(100'000)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
