// The chart's indicator history end to end, as the page asks for it every 5 s: the
// `get_indicator_history` command through the dispatcher (arguments, query, JSON answer) over 30
// days of once-a-second indicators rows (2.6 million, values with every digit in use) ending now.
// "1D" asks for 720 hours (the whole month), "1m" for 4 hours (14,400 rows). Reported: the time,
// the answer's size and row count, the most memory one call took above the resident size of the
// process just before it (the process's peak is reset before each call), and the CPU time of all
// the process's threads per call (DuckDB runs a query on several, so a busy machine stretches the
// time more than the CPU). The program's first
// call finds the freshly opened file cold and is reported on its own; run the program whole (no
// filter) for that figure to mean a cold read.
#include "app/commands/invoke.hpp"
#include "app/db.hpp"
#include "app/state.hpp"
#include "platform/rt/watch.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

using platform::shell::AppCore;
using platform::shell::AppHandle;
using platform::shell::Invocation;
using platform::shell::Responder;
using velmora_app::AppState;
using velmora_app::Database;
using velmora_app::MidPrices;

constexpr std::int64_t kRows = 30LL * 24 * 3600;

std::int64_t now_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The process's resident size ("VmRSS") or its peak since the last reset ("VmHWM"), in kB.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Resets the process's peak resident size to its present size.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// A database file holding 30 days of once-a-second indicators rows whose newest is a few seconds
// old, filled by the database itself, then reopened so nothing of it sits in memory.
class Month {
public:
    Month() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        {
            auto opened = Database::open(file());
            if (!opened) std::abort();
            auto session = (*opened)->lock();
            // The columns the history reads hold values with every digit in use, as the engine's
            // computed indicators have; the others a constant of their type.
            static const std::set<std::string> read{
                "rsi14_1m",     "rsi14_5m",     "rsi14_15m",   "rsi14_30m",  "amro_value",
                "cdm_normalized", "cdm_momentum", "vpin_rolling", "obi_weighted_imbalance",
                "wfi_smart_flow", "flow_imb_1m",  "spread_bps",  "funding_zscore"};
            auto columns = session.prepare(
                "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'indicators' "
                "ORDER BY ordinal_position");
            if (!columns) std::abort();
            auto list = columns->execute();
            if (!list) std::abort();
            const std::int64_t first = now_micros() - kRows * 1'000'000;
            std::string sql = "INSERT INTO indicators SELECT ";
            for (int k = 0; list->next(); ++k) {
                const std::string name = *list->text(0);
                const std::string type = *list->text(1);
                if (k > 0) sql += ", ";
                if (name == "timestamp") sql += std::to_string(first) + " + i * 1000000";
                else if (read.count(name)) sql += "50.0 + 10.0 * sin(i * 0.0123 + " + std::to_string(k) + ")";
                else if (type == "DOUBLE") sql += "0.0";
                else if (type == "BOOLEAN") sql += "false";
                else sql += "'BTC'";
            }
            sql += " FROM range(" + std::to_string(kRows) + ") t(i)";
            if (!session.run(sql.c_str())) std::abort();
            if (!session.run("CHECKPOINT")) std::abort();
        }
        auto opened = Database::open(file());
        if (!opened) std::abort();
        auto [tx, rx] = platform::rt::watch<MidPrices>({});
        core_->spawner = [](std::function<void()> task) { task(); };
        core_->states.manage(std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(rx)));
    }
    ~Month() {
        core_.reset();
        std::filesystem::remove_all(dir_);
    }

    // One `get_indicator_history` call through the dispatcher, run inline; its answer.
    std::string call(int hours) {
        std::optional<std::string> answer;
        Invocation inv{"get_indicator_history", "{\"hours\":" + std::to_string(hours) + "}", "main",
                       Responder([&](bool ok, std::string text) {
                           if (!ok) std::abort();
                           answer = std::move(text);
                       }),
                       AppHandle(core_)};
        if (!velmora_app::commands::invoke_handler(inv)) std::abort();
        return answer.value();
    }

private:
    std::filesystem::path file() const { return dir_ / "velmora.db"; }

    std::filesystem::path dir_;
    std::shared_ptr<AppCore> core_ = std::make_shared<AppCore>();
};

Month& month() {
    static Month m;
    return m;
}

// One command call: its answer's size and row count, and the most memory it took above the
// process's resident size just before it.
struct Call {
    std::size_t bytes = 0;
    std::size_t rows = 0;
    long peak_kb = 0;
    double cpu_ms = 0.0;  // of every thread of the process (DuckDB's workers included)
};

double process_cpu_ms() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Call measured_call(benchmark::State& state, Month& m, int hours) {
    state.PauseTiming();
    reset_peak();
    const long before_kb = status_kb("VmRSS");
    const double before_cpu = process_cpu_ms();
    state.ResumeTiming();
    std::string json = m.call(hours);
    state.PauseTiming();
    Call c{json.size(), static_cast<std::size_t>(std::count(json.begin(), json.end(), '{')),
           status_kb("VmHWM") - before_kb, process_cpu_ms() - before_cpu};
    benchmark::DoNotOptimize(json);
    json = {};
    state.ResumeTiming();
    return c;
}

void report(benchmark::State& state, const Call& last, long peak_kb, double cpu_ms) {
    state.counters["answer_MB"] = static_cast<double>(last.bytes) / 1e6;
    state.counters["process_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(last.rows);
    state.counters["peak_over_idle_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

// The program's first call, with the table cold: DuckDB reads the window's blocks from the file
// and keeps them in its cache, so this is the one call whose memory stays taken afterwards.
void BM_IndicatorHistoryFirstCall(benchmark::State& state) {
    auto& m = month();
    Call c;
    for (auto _ : state) c = measured_call(state, m, 720);
    report(state, c, c.peak_kb, c.cpu_ms);
}
BENCHMARK(BM_IndicatorHistoryFirstCall)->ArgName("hours")->Arg(720)->Unit(benchmark::kMillisecond)->Iterations(1);

// The page's polls: every later call, with the table in DuckDB's cache.
void BM_IndicatorHistoryCommand(benchmark::State& state) {
    const int hours = static_cast<int>(state.range(0));
    auto& m = month();
    Call c;
    long peak_kb = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        c = measured_call(state, m, hours);
        peak_kb = std::max(peak_kb, c.peak_kb);
        cpu_ms += c.cpu_ms;
    }
    report(state, c, peak_kb, cpu_ms);
}
BENCHMARK(BM_IndicatorHistoryCommand)->ArgName("hours")->Arg(720)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
