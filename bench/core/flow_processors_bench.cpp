// The order-flow, arrival, impact and entropy processors on a realistic tape: a liquid perpetual
// near 100,000 with trades of a few thousandths to several coins, bursts within a millisecond and
// 2,000 wallets. Each processor's benchmark reports the time per trade (take the median of the
// repetitions) and the heap allocations per trade after warm-up; `TradePath` runs all seven in the
// engine's order.
//
// The long-trade benchmarks feed VPIN and Kyle's lambda one trade of 10^7 units of a coin priced
// 0.0001 (10^8 to 10^9 buckets) per iteration, beside a trade that completes exactly one bucket:
// the work per trade must not depend on its size.
#include <benchmark/benchmark.h>

#include "bench/core/counting_new.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/wallet_flow.hpp"
#include "tests/core/processors/trade_tape.hpp"

#include <cstdint>
#include <vector>

namespace {

using namespace kelvane::processors;
using kelvane::testing::Side;
using kelvane::testing::Trade;

constexpr std::size_t kTape = std::size_t{1} << 16;  // a power of two: the loops wrap with a mask

const std::vector<Trade>& tape() {
    static const std::vector<Trade> t = kelvane::testing::random_tape(kTape, 42);
    return t;
}

// The tape over and over, each round later than the one before.
class Feed {
public:
    const Trade& next() {
        const auto& t = tape();
        current_ = t[i_ & (kTape - 1)];
        current_.timestamp += (i_ / kTape) * (t.back().timestamp - t.front().timestamp + 1'000'000);
        ++i_;
        return current_;
    }

private:
    std::uint64_t i_ = 0;
    Trade current_;
};

template <class P>
P make() {
    if constexpr (std::is_same_v<P, CdmProcessor>) {
        return P(kelvane::config::CdmConfig{});
    } else if constexpr (std::is_same_v<P, VpinProcessor>) {
        return P(kelvane::config::VpinConfig{});
    } else if constexpr (std::is_same_v<P, WalletFlowProcessor>) {
        return P(kelvane::config::WalletFlowConfig{});
    } else {
        return P();
    }
}

template <class P>
void BM_OnTrade(benchmark::State& state) {
    P p = make<P>();
    Feed feed;
    for (std::size_t i = 0; i < kTape; ++i) p.on_trade(feed.next());
    const auto before = bench_alloc::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.on_trade(feed.next()));
    }
    state.counters["allocs/trade"] = benchmark::Counter(static_cast<double>(bench_alloc::allocations() - before),
                                                        benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

// HawkesProcessor and EntropyProcessor return nothing.
template <class P>
void BM_OnTradeVoid(benchmark::State& state) {
    P p = make<P>();
    Feed feed;
    for (std::size_t i = 0; i < kTape; ++i) p.on_trade(feed.next());
    const auto before = bench_alloc::allocations();
    for (auto _ : state) {
        p.on_trade(feed.next());
        benchmark::DoNotOptimize(p.outputs());
    }
    state.counters["allocs/trade"] = benchmark::Counter(static_cast<double>(bench_alloc::allocations() - before),
                                                        benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

#define FLOW_BENCH(fn, P) BENCHMARK(fn<P>)->Name(#P)->Repetitions(5)->ReportAggregatesOnly(true)
FLOW_BENCH(BM_OnTrade, FlowImbalanceProcessor);
FLOW_BENCH(BM_OnTrade, KyleLambdaProcessor);
FLOW_BENCH(BM_OnTradeVoid, HawkesProcessor);
FLOW_BENCH(BM_OnTradeVoid, EntropyProcessor);
FLOW_BENCH(BM_OnTrade, CdmProcessor);
FLOW_BENCH(BM_OnTrade, VpinProcessor);
FLOW_BENCH(BM_OnTrade, WalletFlowProcessor);

void BM_TradePath(benchmark::State& state) {
    FlowImbalanceProcessor flow;
    KyleLambdaProcessor kyle;
    HawkesProcessor hawkes;
    EntropyProcessor entropy;
    CdmProcessor cdm(kelvane::config::CdmConfig{});
    VpinProcessor vpin(kelvane::config::VpinConfig{});
    WalletFlowProcessor wallets(kelvane::config::WalletFlowConfig{});
    Feed feed;
    auto step = [&] {
        const Trade& t = feed.next();
        flow.on_trade(t);
        kyle.on_trade(t);
        hawkes.on_trade(t);
        entropy.on_trade(t);
        cdm.on_trade(t);
        vpin.on_trade(t);
        wallets.on_trade(t);
    };
    for (std::size_t i = 0; i < kTape; ++i) step();
    const auto before = bench_alloc::allocations();
    for (auto _ : state) step();
    benchmark::DoNotOptimize(vpin.outputs());
    state.counters["allocs/trade"] = benchmark::Counter(static_cast<double>(bench_alloc::allocations() - before),
                                                        benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TradePath)->Repetitions(5)->ReportAggregatesOnly(true);

// One trade per iteration on a warm processor, a minute after the previous one, sides alternating:
// `size` coin units (0: one bucket's worth, so each trade completes exactly one bucket) of a coin
// priced `price`.
template <class P>
void long_trades(benchmark::State& state, double price, double size) {
    P p = make<P>();
    Feed feed;
    for (std::size_t i = 0; i < 4096; ++i) {
        Trade t = feed.next();
        t.price = price;
        p.on_trade(t);
    }
    Trade t = feed.next();
    t.price = price;
    for (auto _ : state) {
        t.timestamp += 60'000'000;
        t.side = t.side == Side::B ? Side::A : Side::B;
        t.size = size != 0.0 ? size : p.bucket_size() - p.bucket_total();
        benchmark::DoNotOptimize(p.on_trade(t));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_VpinHugeTrade(benchmark::State& state) { long_trades<VpinProcessor>(state, 0.0001, 1e7); }
void BM_KyleHugeTrade(benchmark::State& state) { long_trades<KyleLambdaProcessor>(state, 0.0001, 1e7); }
void BM_VpinOneBucketTrade(benchmark::State& state) { long_trades<VpinProcessor>(state, 0.0001, 0.0); }
void BM_KyleOneBucketTrade(benchmark::State& state) { long_trades<KyleLambdaProcessor>(state, 0.0001, 0.0); }
BENCHMARK(BM_VpinHugeTrade)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_VpinOneBucketTrade)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_KyleHugeTrade)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_KyleOneBucketTrade)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
