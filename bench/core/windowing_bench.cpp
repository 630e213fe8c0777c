// One step of the engine's window manager (its seven default windows) per trade and per tick, and
// of a processor's single private volume window, with allocations per step (expected 0).
#include "bench/core/counting_new.hpp"
#include "core/windowing/manager.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace kelvane::windowing;

namespace {

struct Trade {
    double size, price;
};

// Sizes from a heavy-tailed distribution around 0.05 coin, prices near 3000.
const std::vector<Trade>& tape() {
    // Built on the first call only. Callers that time their work must make that call beforehand,
    // or the construction lands in their figures.
    static const std::vector<Trade> trades = [] {
        std::mt19937_64 rng(5);
        std::lognormal_distribution<double> size(-3.0, 1.5);
        std::normal_distribution<double> step(0.0, 0.5);
        std::vector<Trade> v(1 << 16);
        double px = 3000.0;
        // Braced lists evaluate left to right, so the size is drawn before the price step and the
        // sequence stays fixed. The price is a running walk, not an independent draw around 3000.
        for (auto& t : v) t = {size(rng), px += step(rng)};
        return v;
    }();
    return trades;
}

// `op` gets the step index and returns how many closes that step produced. Summing them gives
// closes/op, which shows how much closing work is included in the time per step.
template <class F>
void timed(benchmark::State& state, F&& op) {
    std::size_t i = 0;
    std::uint64_t closes = 0;
    const auto before = bench_alloc::allocations();
    for (auto _ : state) closes += op(i++);
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(bench_alloc::allocations() - before) / static_cast<double>(state.iterations()));
    state.counters["closes/op"] = static_cast<double>(closes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_EngineWindowsOnTrade(benchmark::State& state) {
    WindowManager m(default_window_configs(), 0);
    // Fetched before `timed` takes its allocation count, so building the tape is not charged to
    // the first step.
    const auto& t = tape();
    timed(state, [&](std::size_t i) {
        // The mask wraps the index and works only because the tape length, 65'536, is a power of
        // two.
        const auto& tr = t[i & (t.size() - 1)];
        return m.on_trade(tr.size, tr.price).size();
    });
}
BENCHMARK(BM_EngineWindowsOnTrade);

void BM_EngineWindowsOnTick(benchmark::State& state) {
    WindowManager m(default_window_configs(), 0);
    std::uint64_t now = 1'765'000'000'000'000;
    // The step index is unused; what matters is that the clock advances by 100'000 on each call.
    timed(state, [&](std::size_t) { return m.on_tick(now += 100'000).size(); });
}
BENCHMARK(BM_EngineWindowsOnTick);

void BM_PrivateVolumeWindowOnTrade(benchmark::State& state) {
    WindowManager m(std::vector<WindowConfig>{{0.1, WindowKind::Volume, 0}}, 0);
    const auto& t = tape();
    timed(state, [&](std::size_t i) {
        const auto& tr = t[i & (t.size() - 1)];
        return m.on_trade(tr.size, tr.price).size();
    });
}
BENCHMARK(BM_PrivateVolumeWindowOnTrade);

}  // namespace
