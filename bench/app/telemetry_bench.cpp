// The telemetry writer's write rate. The page's largest history read has its own benchmark
// (indicator_history_bench.cpp).
#include "app/db.hpp"
#include "app/telemetry_writer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using velmora_app::Database;

// A fresh database in its own directory. Each run of a benchmark function makes one, and the
// library may call the function several times while it settles the iteration count, so rows from
// one run never slow the next.
struct TempDb {
    std::filesystem::path dir;
    std::shared_ptr<Database> db;
    TempDb() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so the final path can be read from the string only
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto opened = Database::open(dir / "velmora.db");
        if (!opened) std::abort();
        db = std::shared_ptr<Database>(std::move(*opened));
    }
    ~TempDb() {
        // Members outlive the destructor's body, so without this release the database would still
        // be held while its directory is deleted.
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

kelvane::telemetry::IndicatorSnapshot sample_snapshot(std::uint64_t ts) {
    auto s = kelvane::telemetry::IndicatorSnapshot::initial();
    s.timestamp = ts;
    // Varies the price with the timestamp, in steps of 0.1 that wrap every 1000: 1 gives 97000.6,
    // 1000 gives 97000.5 again.
    s.price = 97000.5 + static_cast<double>(ts % 1000) * 0.1;
    s.spread_bps = 1.25;
    return s;
}

void BM_WriteSnapshotRows(benchmark::State& state) {
    TempDb t;
    std::uint64_t ts = 1;
    for (auto _ : state) {
        auto s = sample_snapshot(ts++);
        (void)velmora_app::telemetry_writer::write_indicators(*t.db, s, "BTC");
        (void)velmora_app::telemetry_writer::write_signal(*t.db, s, "BTC");
        (void)velmora_app::telemetry_writer::write_heartbeat(*t.db, s, "BTC");
    }
    // Counts sets, not rows: one iteration writes three rows.
    state.counters["row_sets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteSnapshotRows)->Unit(benchmark::kMicrosecond);

void BM_WriteOrderRow(benchmark::State& state) {
    TempDb t;
    kelvane::telemetry::OrderTelemetry o;
    o.coin = "BTC";
    o.event = "entry_filled";
    for (auto _ : state) {
        // Only the timestamp changes between rows; the record is otherwise reused, so building it
        // costs nothing in the loop.
        ++o.timestamp;
        (void)velmora_app::telemetry_writer::write_order(*t.db, o);
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteOrderRow)->Unit(benchmark::kMicrosecond);

}  // namespace
