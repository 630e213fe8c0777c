// The telemetry writer's write rate, and the page's largest history read: 30 days of
// once-a-second indicators rows (2.6 million) read and written as JSON, split into its parts.
#include "app/commands/dashboard.hpp"
#include "app/db.hpp"
#include "app/telemetry_writer.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

using velmora_app::Database;

struct TempDb {
    std::filesystem::path dir;
    std::shared_ptr<Database> db;
    TempDb() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto opened = Database::open(dir / "velmora.db");
        if (!opened) std::abort();
        db = std::shared_ptr<Database>(std::move(*opened));
    }
    ~TempDb() {
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

kelvane::telemetry::IndicatorSnapshot sample_snapshot(std::uint64_t ts) {
    auto s = kelvane::telemetry::IndicatorSnapshot::initial();
    s.timestamp = ts;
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
    state.counters["row_sets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteSnapshotRows)->Unit(benchmark::kMicrosecond);

void BM_WriteOrderRow(benchmark::State& state) {
    TempDb t;
    kelvane::telemetry::OrderTelemetry o;
    o.coin = "BTC";
    o.event = "entry_filled";
    for (auto _ : state) {
        ++o.timestamp;
        (void)velmora_app::telemetry_writer::write_order(*t.db, o);
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteOrderRow)->Unit(benchmark::kMicrosecond);

// 30 days of rows, one a second, filled by the database itself.
TempDb& thirty_days() {
    static TempDb t;
    static bool filled = false;
    if (!filled) {
        auto session = t.db->lock();
        std::string sql = "INSERT INTO indicators SELECT 1700000000000000 + i * 1000000, 'BTC'";
        for (int c = 0; c < 60; ++c) {
            // The column types of the table in order: a few booleans and texts among the doubles.
            static const std::set<int> booleans{6, 19, 20, 38, 49, 54};
            static const std::set<int> texts{24, 25, 29};
            if (booleans.count(c)) sql += ", i % 2 = 0";
            else if (texts.count(c)) sql += ", 'neutral'";
            else sql += ", 50.0 + (i % 997) * 0.01";
        }
        sql += " FROM range(2592000) t(i)";
        if (!session.run(sql.c_str())) std::abort();
        filled = true;
    }
    return t;
}

void BM_IndicatorHistory30DaysRead(benchmark::State& state) {
    auto& t = thirty_days();
    for (auto _ : state) {
        auto rows = t.db->get_indicator_history(0);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_IndicatorHistory30DaysRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndicatorHistory30DaysToJson(benchmark::State& state) {
    auto& t = thirty_days();
    auto rows = t.db->get_indicator_history(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = velmora_app::commands::dashboard::to_json(*rows);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_IndicatorHistory30DaysToJson)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndicatorHistory30DaysEndToEnd(benchmark::State& state) {
    auto& t = thirty_days();
    for (auto _ : state) {
        auto rows = t.db->get_indicator_history(0);
        auto json = velmora_app::commands::dashboard::to_json(*rows);
        benchmark::DoNotOptimize(json);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_IndicatorHistory30DaysEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
