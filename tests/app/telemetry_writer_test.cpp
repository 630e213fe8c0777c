// The telemetry writer against a real database file: each statement's row read back column by
// column, the once-a-second cadence driven by test ticks, the end after the last queued records,
// write failures, and rows surviving a kill of the writing process.
#include "app/telemetry_writer.hpp"
#include "platform/log.hpp"
#include "tests/app/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

namespace velmora_app {
namespace {

namespace rt = platform::rt;
namespace tw = telemetry_writer;
namespace setups = kelvane::engine::setups;
using kelvane::delta::Direction;
using kelvane::telemetry::ClosedTrade;
using kelvane::telemetry::IndicatorSnapshot;
using kelvane::telemetry::OrderTelemetry;
using kelvane::telemetry::TelemetryEvent;

// Gives each test an open database in its own temporary directory. `db_` is declared after `dir_`,
// so the fixture lets go of the database before the directory is deleted.
class TelemetryWriterTest : public ::testing::Test {
protected:
    TelemetryWriterTest() {
        auto opened = Database::open(path());
        EXPECT_TRUE(opened) << opened.error().message;
        // Held as a shared_ptr because the writer task takes the database in that form while the
        // tests go on querying it.
        db_ = std::shared_ptr<Database>(std::move(*opened));
    }
    std::filesystem::path path() const { return dir_.path() / "velmora.db"; }

    // The values of one row of `sql`, each rendered as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(Database& db, const std::string& sql) {
        auto session = db.lock();
        auto statement = session.prepare(("SELECT * FROM (" + sql + ")").c_str());
        EXPECT_TRUE(statement) << statement.error().message;
        auto r = statement->execute();
        EXPECT_TRUE(r) << r.error().message;
        std::vector<std::vector<std::string>> out;
        while (r->next()) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < r->column_count(); ++c) row.push_back(render(*r, c));
            out.push_back(std::move(row));
        }
        return out;
    }
    // A column's value as text: integers and booleans plainly, floats in their shortest form.
    static std::string render(const db::Rows& r, std::size_t c) {
        if (auto t = r.optional_text(c)) return t->value_or("NULL");
        if (auto i = r.int64(c)) return std::to_string(*i);
        if (auto b = r.boolean(c)) return *b ? "true" : "false";
        if (auto d = r.float64(c)) {
            std::string f = fmt::format("{}", *d);
            // A whole number may be formatted without a point, so 100 becomes `100.0` and cannot
            // be mistaken for an integer column. Text containing `.`, `e` (an exponent) or `n`
            // (nan, inf) is left as it is.
            return f.find_first_of(".en") == std::string::npos ? f + ".0" : f;
        }
        return "<unreadable>";
    }
    // The table name is pasted into the query, and the single cell comes back as text, hence the
    // conversion.
    std::int64_t count(const std::string& table) {
        return std::stoll(rows(*db_, "SELECT COUNT(*) FROM " + table).at(0).at(0));
    }

    // Sets only the time, coin and event; the remaining fields keep their defaults, which the
    // orders row below shows as empty strings, not NULL, in its last three columns.
    static OrderTelemetry order(std::uint64_t ts, const char* event) {
        OrderTelemetry o;
        o.timestamp = ts;
        o.coin = "BTC";
        o.event = event;
        return o;
    }

    // A snapshot with recognisable values. The two spreads differ, 1.25 on the snapshot and 2.5 in
    // the evaluation inputs, so the rows show which one each statement stores: signal has 2.5,
    // heartbeat and indicators have 1.25.
    static IndicatorSnapshot snapshot(std::uint64_t ts) {
        IndicatorSnapshot s = IndicatorSnapshot::initial();
        s.timestamp = ts;
        s.price = 97000.5;
        s.spread_bps = 1.25;
        s.amro.amro_value = 61.5;
        s.cdm.cdm_divergence = true;
        s.funding.funding_oi_regime = kelvane::processors::OiRegime::ShortCovering;
        s.volatility.vol_regime = kelvane::processors::VolRegime::High;
        s.vol_regime = kelvane::processors::VolRegime::High;
        s.resilience.resilience_zscore = -0.75;
        s.evaluation.inputs.spread_bps = 2.5;  // the spread as the evaluation saw it
        s.evaluation.inputs.cdm_state = setups::CdmState::momentum(Direction::Short);
        s.evaluation.inputs.rsi_oversold_count = 3;
        s.position_state = kelvane::telemetry::kOpen;
        s.position_direction = Direction::Short;
        s.favorable_bps = 100.0;
        s.event_rate = 42;
        s.warmed_up = true;
        return s;
    }

    testing::TempDir dir_;
    std::shared_ptr<Database> db_;
};

TEST_F(TelemetryWriterTest, RowsReadBackColumnByColumn) {
    OrderTelemetry filled = order(1'700'000'000'000'001, "entry_filled");
    // The largest unsigned 64-bit value does not fit a signed column; it must come back digit for
    // digit as 18446744073709551615.
    filled.order_id = std::numeric_limits<std::uint64_t>::max();
    filled.side = "long";
    filled.price = filled.fill_price = 97000.5;
    filled.size = filled.fill_size = 0.25;
    filled.order_type = "ioc_entry";
    ASSERT_TRUE(tw::write_order(*db_, filled));
    EXPECT_EQ(rows(*db_, "SELECT * FROM orders"),
              (std::vector<std::vector<std::string>>{{"1700000000000001", "BTC", "entry_filled", "18446744073709551615",
                                                      "long", "97000.5", "0.25", "ioc_entry", "97000.5", "0.25", "",
                                                      "", ""}}));

    // No setup yet: the first signal row shows `none`, `none` and 0 for pattern, confidence and
    // amplifiers.
    IndicatorSnapshot s = snapshot(5'000'000);
    ASSERT_TRUE(tw::write_signal(*db_, s, "BTC"));
    // The same snapshot is changed and written again with its timestamp unchanged. Both rows are
    // expected, so a second signal for the same time and coin must not replace the first.
    s.evaluation.setup = setups::Setup{"a,b", Direction::Long, setups::Confidence::High, setups::SetupPattern::SweepReversal, 2};
    s.evaluation.inputs.cdm_state = setups::CdmState::neutral();
    s.evaluation.inputs.sweep_present = true;
    // A sweep that is present but has no direction reads `active_flat`, distinct from the
    // `inactive` of the first row.
    s.evaluation.inputs.sweep_direction = Direction::Flat;
    ASSERT_TRUE(tw::write_signal(*db_, s, "BTC"));
    // The 3 under `rsi_composite_long` is the `rsi_oversold_count` set in `snapshot()`; 0.5 and
    // `ranging` belong to inputs the test leaves alone.
    EXPECT_EQ(rows(*db_, "SELECT pattern, confidence, amplifiers, cdm_state, sweep_state, spread_bps, "
                         "rsi_composite_long, flow_imb_30s_raw, trend_filter FROM signal"),
              (std::vector<std::vector<std::string>>{
                  {"none", "none", "0", "momentum_short", "inactive", "2.5", "3", "0.5", "ranging"},
                  {"sweep_reversal", "high", "2", "neutral", "active_flat", "2.5", "3", "0.5", "ranging"}}));

    // `s` still carries the setup assigned above, hence `sweep_reversal` and `high` in this row.
    ASSERT_TRUE(tw::write_heartbeat(*db_, s, "BTC"));
    EXPECT_EQ(rows(*db_, "SELECT * FROM heartbeat"),
              (std::vector<std::vector<std::string>>{{"5000000", "BTC", "97000.5", "open", "short", "100.0", "0.0",
                                                      "0.0", "flat", "sweep_reversal", "high", "1.25", "42",
                                                      "true"}}));

    ASSERT_TRUE(tw::write_indicators(*db_, s, "BTC"));
    EXPECT_EQ(rows(*db_, "SELECT timestamp, coin, price, amro_value, cdm_divergence, funding_oi_regime, vol_regime, "
                         "spread_bps, rsi14_30m, resilience_zscore FROM indicators"),
              (std::vector<std::vector<std::string>>{
                  {"5000000", "BTC", "97000.5", "61.5", "true", "short_covering", "high", "1.25", "50.0", "-0.75"}}));

    // Filled by position. The neighbouring amounts 50.0, 0.45 and 0.05 all differ, so a value
    // stored one column off shows up in the `pnl` check.
    ClosedTrade trade{10, 20, "short", 100.0, 99.0, 0.5, 50.0, 0.45, 0.05, "TakeProfit", std::nullopt, "medium", "ETH"};
    ASSERT_TRUE(tw::write_trade(*db_, trade));
    auto trades = db_->get_trades(5);
    ASSERT_TRUE(trades);
    ASSERT_EQ(trades->size(), 1u);
    EXPECT_EQ((*trades)[0].direction, "short");
    // A missing pattern must come back as missing, not as an empty string.
    EXPECT_EQ((*trades)[0].setup_pattern, std::nullopt);
    EXPECT_EQ((*trades)[0].pnl, 0.45);
}

// The cadence: one set of rows per tick for a changed snapshot with a time, none otherwise; order
// records first; after the channel closes the queued records are written and the task ends.
TEST_F(TelemetryWriterTest, TicksWriteTheLatestChangedSnapshotOnce) {
    rt::Runtime runtime(2);
    auto [telemetry_tx, telemetry_rx] = rt::unbounded<TelemetryEvent>();
    auto [snap_tx, snap_rx] = rt::watch(IndicatorSnapshot::initial());
    // Ticks come from a channel instead of a clock, so the test decides when the writer looks at
    // the snapshot.
    auto [tick_tx, tick_rx] = rt::unbounded<tw::Tick>();
    auto task = rt::spawn(runtime.executor(), tw::telemetry_writer_task(db_, std::move(telemetry_rx), std::move(snap_rx),
                                                                        "BTC", std::move(tick_rx)));
    // `tick_tx` is a structured binding, which a plain `[&]` cannot capture before C++20, hence
    // the explicit reference.
    auto tick_and_wait = [&, &tick_tx = tick_tx](const std::string& table, std::int64_t expected) {
        tick_tx.try_send(tw::Tick{});
        // Polls for at most 500 × 10 ms, about five seconds. Running out of time is no failure
        // here; the checks that follow report it. If the count is already reached, as with an
        // expected 0, it returns at once.
        for (int i = 0; i < 500 && count(table) < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    tick_and_wait("heartbeat", 0);  // the initial snapshot: seen already, timestamp 0
    snap_tx.send(IndicatorSnapshot::initial());
    tick_and_wait("heartbeat", 0);  // changed, but without a time
    // The watch channel keeps only the newest value, so of ten snapshots the last, 10 × 100,000 =
    // 1,000,000, is the one written.
    for (std::uint64_t ts = 1; ts <= 10; ++ts) snap_tx.send(snapshot(ts * 100'000));
    tick_and_wait("heartbeat", 1);
    tick_and_wait("heartbeat", 1);  // unchanged since
    // Only the heartbeat table is polled, so these two checks rely on the writer storing the other
    // rows no later than the heartbeat.
    EXPECT_EQ(count("indicators"), 1);
    EXPECT_EQ(count("signal"), 1);
    EXPECT_EQ(rows(*db_, "SELECT timestamp FROM heartbeat"),
              (std::vector<std::vector<std::string>>{{"1000000"}}));

    // The sender is then moved into a local that goes out of scope at once, which closes the
    // channel while these records may still be queued.
    for (int i = 0; i < 3; ++i) telemetry_tx.try_send(TelemetryEvent{order(1, "cancelled")});
    { auto closing = std::move(telemetry_tx); }
    // Returns only when the task has ended, so the count below covers everything the writer will
    // ever store.
    rt::block_on(runtime, task.join());
    EXPECT_EQ(count("orders"), 3);
}

TEST_F(TelemetryWriterTest, AFailedIndicatorsWriteLeavesTheOtherRows) {
    platform::log::Capture capture;
    {
        // The block ends the session before the writer task starts using the same database.
        auto session = db_->lock();
        ASSERT_TRUE(session.run("DROP TABLE indicators"));
    }
    rt::Runtime runtime(2);
    auto [telemetry_tx, telemetry_rx] = rt::unbounded<TelemetryEvent>();
    auto [snap_tx, snap_rx] = rt::watch(IndicatorSnapshot::initial());
    auto [tick_tx, tick_rx] = rt::unbounded<tw::Tick>();
    auto task = rt::spawn(runtime.executor(), tw::telemetry_writer_task(db_, std::move(telemetry_rx), std::move(snap_rx),
                                                                        "BTC", std::move(tick_rx)));
    // The time must not be zero, or the tick would write nothing at all and no failure would be
    // logged.
    snap_tx.send(snapshot(7));
    tick_tx.try_send(tw::Tick{});
    for (int i = 0; i < 500 && count("heartbeat") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    { auto closing = std::move(telemetry_tx); }
    // After the join no write is in progress, so the row counts and the captured log are final.
    rt::block_on(runtime, task.join());
    EXPECT_EQ(count("signal"), 1);
    EXPECT_EQ(count("heartbeat"), 1);
    EXPECT_TRUE(capture.contains("failed to write indicators", tw::kLogTarget));
}

// Rows are committed as they are written: a kill -9 of the writing process loses none of the
// rows it had finished.
TEST_F(TelemetryWriterTest, RowsSurviveAKillOfTheWriter) {
    // The child must open the file itself, and DuckDB lets only one process hold it for writing.
    // Closing it before the fork also keeps the child from inheriting an open database. From here
    // on `db_` is null, so `count()` cannot be used.
    db_.reset();
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        auto opened = Database::open(path());
        // The child leaves through _exit only. A normal exit path would run destructors or exit
        // handlers copied from the parent, and the fixture's would delete the directory the parent
        // still needs.
        if (!opened) ::_exit(3);
        // Has no end of its own: the child writes rows until it is killed or an operation fails.
        for (std::uint64_t i = 1;; ++i) {
            if (!tw::write_order(**opened, order(i, "entry_filled")))
                ::_exit(4);
            // The byte is sent after `write_order` has returned, so each byte the parent reads
            // stands for a finished row.
            const char done = 1;
            if (::write(pipefd[1], &done, 1) != 1) ::_exit(5);
        }
    }
    ::close(pipefd[1]);
    // The parent has closed its copy of the write end, so if the child dies early, read returns 0
    // and the loop ends instead of hanging.
    int written = 0;
    char buf = 0;
    while (written < 25 && ::read(pipefd[0], &buf, 1) == 1) ++written;
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure it is gone, and its hold on the file with it, before the
    // database is reopened.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    ASSERT_EQ(written, 25);

    auto reopened = Database::open(path());
    ASSERT_TRUE(reopened) << reopened.error().message;
    const auto n = std::stoll(rows(**reopened, "SELECT COUNT(*) FROM orders").at(0).at(0));
    // At least 25, not exactly: the child keeps writing between the 25th byte and the kill.
    EXPECT_GE(n, 25);
}

}  // namespace
}  // namespace velmora_app
