// The back end's share of one engine run: the engine loop's own cost per event (the select over
// the command and event channels, commands first, and the hand-over to dispatch, with an engine
// that does nothing), and one live-snapshot poll (the copy taken under the watch's read access, then the
// conversion and the JSON text the page receives).
#include <benchmark/benchmark.h>

#include "app/commands/snapshot.hpp"
#include "app/engine_task.hpp"

#include <memory>

namespace {

namespace rt = platform::rt;
using kelvane::events::Event;

struct IdleEngine {
    struct Metrics {
        void final_report() {}
    };
    rt::Task<void> dispatch(Event) { co_return; }
    rt::Task<void> apply_at_stop(Event) { co_return; }
    void set_signal_only(bool) {}
    void log_run_end() {}
    Metrics& metrics() { return metrics_; }
    Metrics metrics_;
};

rt::Task<void> feed(rt::Sender<Event> tx, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) co_await tx.send(Event{Event::Tick{static_cast<std::uint64_t>(i)}});
}

// Events per second through the loop while the ingestion keeps the channel busy.
void BM_EngineLoopPerEvent(benchmark::State& state) {
    rt::Runtime runtime(2);
    constexpr std::int64_t kEvents = 100'000;
    for (auto _ : state) {
        auto [event_tx, event_rx] = rt::bounded<Event>(velmora_app::engine_task::kEventChannelCapacity);
        auto [cmd_tx, cmd_rx] = rt::bounded<velmora_app::EngineCommand>(velmora_app::kCommandChannelCapacity);
        auto loop = rt::spawn(runtime.executor(), velmora_app::engine_task::engine_loop(
                                                      std::make_unique<IdleEngine>(), std::move(event_rx),
                                                      std::move(cmd_rx)));
        rt::block_on(runtime, feed(std::move(event_tx), kEvents));
        auto reason = rt::block_on(runtime, loop.join());
        benchmark::DoNotOptimize(reason);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EngineLoopPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

kelvane::telemetry::IndicatorSnapshot busy_snapshot() {
    auto s = kelvane::telemetry::IndicatorSnapshot::initial();
    s.timestamp = 1'765'000'000'000'000;
    s.evaluation.setup = kelvane::engine::setups::Setup{"flow_exhaustion,book_absorbing,whale_active",
                                                        kelvane::delta::Direction::Long};
    s.evaluation.setup->amplifiers = 3;
    s.position_state = kelvane::telemetry::kOpen;
    s.price = 97'123.5;
    s.equity = 1'234.56;
    return s;
}

// The part of a poll that holds the watch's read access: one snapshot copy.
void BM_SnapshotCopy(benchmark::State& state) {
    auto [tx, rx] = rt::watch(busy_snapshot());
    for (auto _ : state) {
        auto copy = rx.get();
        benchmark::DoNotOptimize(copy);
    }
    state.counters["snapshot_bytes"] = sizeof(kelvane::telemetry::IndicatorSnapshot);
}
BENCHMARK(BM_SnapshotCopy);

// A whole poll after the slot's lock: copy, conversion and JSON text.
void BM_LiveSnapshotPoll(benchmark::State& state) {
    auto [tx, rx] = rt::watch(busy_snapshot());
    for (auto _ : state) {
        auto json = velmora_app::commands::snapshot::to_json(velmora_app::commands::snapshot::to_dto(rx.get()));
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_LiveSnapshotPoll);

}  // namespace
