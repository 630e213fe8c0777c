// The history and statistics reads and their page commands, against a real database file.
#include "app/commands/dashboard.hpp"
#include "app/commands/invoke.hpp"
#include "app/db.hpp"
#include "app/state.hpp"
#include "platform/rt/watch.hpp"
#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace velmora_app {
namespace {

using platform::shell::AppCore;
using platform::shell::AppHandle;
using platform::shell::Invocation;
using platform::shell::Responder;

// Fixture that gives each test its own database file and a dispatcher wired to it. Tests insert
// rows through db_ with raw SQL, then read them back either by the Database methods directly or by
// call, which takes the same route as a page command.
class DashboardTest : public ::testing::Test {
protected:
    // Opens the file, then registers an AppState holding the same Database, so rows a test inserts
    // through db_ are the rows the commands read.
    DashboardTest() {
        auto opened = Database::open(dir_.path() / "velmora.db");
        EXPECT_TRUE(opened) << opened.error().message;
        db_ = std::shared_ptr<Database>(std::move(*opened));
        auto [tx, rx] = platform::rt::watch<MidPrices>({});
        // Tasks run at once on the calling thread. call depends on this: a command that spawns its
        // work has finished it, and answered, by the time the dispatcher returns.
        core_->spawner = [](std::function<void()> task) { task(); };
        core_->states.manage(std::make_shared<AppState>(db_, std::move(rx)));
    }

    // Runs one statement in a session of its own, which ends on return. The ASSERT leaves only
    // this helper, so after a failed insert the calling test goes on with the row absent.
    void exec(const std::string& sql) {
        auto session = db_->lock();
        auto ran = session.run(sql.c_str());
        ASSERT_TRUE(ran) << ran.error().message;
    }
    // Stores a trade that was entered 10 before its exit. pattern is pasted in as SQL, so a text
    // value brings its own quotes and "NULL" stores a real NULL, while coin is quoted here and
    // must be plain text.
    void trade(std::int64_t exit_time, double pnl, const char* pattern = "'sweep_reversal'", const char* coin = "BTC") {
        exec("INSERT INTO trades VALUES (" + std::to_string(exit_time - 10) + ", " + std::to_string(exit_time) +
             ", 'long', 100.0, 101.0, 0.5, 50.0, " + std::to_string(pnl) + ", 0.02, 'TakeProfit', " + pattern +
             ", 'high', '" + coin + "')");
    }
    // equity is an SQL expression rather than a number, which lets a test store values such as
    // 'NaN'::DOUBLE. The other columns are constants, so rows differ only in ts and equity.
    void heartbeat(std::int64_t ts, const char* equity = "1000.5") {
        exec("INSERT INTO heartbeat (timestamp, coin, price, position_state, direction, favorable_bps, current_stop, "
             "equity, signal_direction, setup, vol_regime, spread_bps, event_rate, warmed_up) VALUES (" +
             std::to_string(ts) + ", 'BTC', 97000.5, 'no_position', 'flat', 0.0, 0.0, " + equity +
             ", 'flat', 'none', 'low', 1.5, 10, true)");
    }

    // One command through the dispatcher, run inline; its answer, prefixed "error: " when refused.
    std::string call(const std::string& command, const std::string& args) {
        // Stays empty until the responder runs, so a command that never answers shows up as "<no
        // answer>" instead of passing for an empty answer.
        std::optional<std::string> answer;
        Invocation inv{command, args, "main",
                       Responder([&](bool ok, std::string text) { answer = (ok ? "" : "error: ") + text; }),
                       AppHandle(core_)};
        EXPECT_TRUE(commands::invoke_handler(inv));
        // Lets go of what inv still holds, its responder included, before answer is read. The
        // responder's lambda refers to a local of this call and must not be used after it returns.
        inv = Invocation{};
        return answer.value_or("<no answer>");
    }

    // Declared first and so destroyed last: the core and the database are gone before the
    // directory that holds the file.
    testing::TempDir dir_;
    std::shared_ptr<Database> db_;
    std::shared_ptr<AppCore> core_ = std::make_shared<AppCore>();
};

// Without trades the win rate and the averages would divide by a count of zero. The answer must be
// plain 0.0 values, not null, and the lists must be empty arrays rather than errors.
TEST_F(DashboardTest, EmptyDatabaseAnswersEmptyListsAndZeroStatistics) {
    EXPECT_EQ(call("get_trade_log", R"({"limit":50})"), "[]");
    EXPECT_EQ(call("get_recent_signals", R"({"limit":50})"), "[]");
    EXPECT_EQ(call("get_indicator_history", R"({"hours":720})"), "[]");
    EXPECT_EQ(call("get_stats", "{}"),
              R"({"win_rate":0.0,"avg_win":0.0,"avg_loss":0.0,"profit_factor":0.0,"total_pnl":0.0,"trade_count":0})");
}

TEST_F(DashboardTest, TradesNewestExitFirstWithLimitsAndNulls) {
    // Inserted out of exit order (300, 100, 200), so the order 300, 200, 100 checked below can
    // only come from the query's sorting.
    trade(300, 30.0);
    trade(100, -10.0, "NULL");
    trade(200, 0.0);
    auto all = db_->get_trades(10);
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].exit_time, 300);
    EXPECT_EQ((*all)[1].exit_time, 200);
    // Index 2 is the trade with exit 100, the one stored with a NULL pattern. It must come back as
    // an absent value, not as empty text.
    EXPECT_EQ((*all)[2].setup_pattern, std::nullopt);
    EXPECT_EQ((*all)[2].confidence, "high");
    EXPECT_EQ(db_->get_trades(0)->size(), 0u);
    EXPECT_EQ(db_->get_trades(2)->size(), 2u);
    // A negative limit goes to the database unchanged: its refusal is reported like any failure.
    EXPECT_EQ(call("get_trade_log", R"({"limit":-1})").rfind("error: query error: ", 0), 0u);
    // The whole object is compared, which pins key names, key order and number format. The entry
    // time 290 is the exit 300 less the 10 that trade subtracts.
    EXPECT_EQ(call("get_trade_log", R"({"limit":1})"),
              R"([{"entry_time":290,"exit_time":300,"direction":"long","entry_price":100.0,"exit_price":101.0,)"
              R"("size_btc":0.5,"notional":50.0,"pnl":30.0,"fees":0.02,"exit_reason":"TakeProfit",)"
              R"("setup_pattern":"sweep_reversal","confidence":"high","coin":"BTC"}])");
    EXPECT_NE(call("get_trade_log", R"({"limit":3})").find(R"("setup_pattern":null,"confidence":"high")"),
              std::string::npos);
}

// Each case replaces the table's trades and compares the full statistics. With profits 30 and -10
// the win rate is 1/2, the profit factor 30/10 = 3 and the total 20.
TEST_F(DashboardTest, StatisticsTable) {
    struct Case {
        const char* name;
        std::vector<double> pnls;
        db::TradeStats expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Without losses the profit factor is infinite, and without wins it is 0. A trade of exactly
    // zero is neither win nor loss, yet it still counts: three such trades give a win rate of 0
    // and a trade_count of 3.
    const Case cases[] = {
        {"one win one loss", {30.0, -10.0}, {0.5, 30.0, -10.0, 3.0, 20.0, 2}},
        {"only wins", {5.0, 15.0}, {1.0, 10.0, 0.0, inf, 20.0, 2}},
        {"only losses", {-5.0, -15.0}, {0.0, 0.0, -10.0, 0.0, -20.0, 2}},
        {"all exactly zero", {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, 0.0, 3}},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM trades");
        std::int64_t t = 1000;
        // Successive exit times keep the trades of a case distinct.
        for (double p : c.pnls) trade(t++, p);
        auto stats = db_->get_stats();
        ASSERT_TRUE(stats) << c.name << ": " << stats.error().message;
        // An exact comparison works for the infinite factor too, since infinity equals itself. A
        // NaN in the result would fail here.
        EXPECT_EQ(*stats, c.expected) << c.name;
    }
    // An infinite profit factor reaches the page as null.
    exec("DELETE FROM trades");
    trade(1, 5.0);
    EXPECT_EQ(call("get_stats", "{}"),
              R"({"win_rate":1.0,"avg_win":5.0,"avg_loss":0.0,"profit_factor":null,"total_pnl":5.0,"trade_count":1})");
}

TEST_F(DashboardTest, HistoryWindowsIncludeTheirBoundAndKeepNonFiniteValuesAsNull) {
    heartbeat(100);
    // The row that sits exactly on the bound also carries the NaN, so one read checks both that
    // the bound is inclusive and that the row is not dropped for its value.
    heartbeat(200, "'NaN'::DOUBLE");
    heartbeat(300);
    auto from_200 = db_->get_equity_curve(200);
    ASSERT_TRUE(from_200);
    ASSERT_EQ(from_200->size(), 2u);
    EXPECT_EQ((*from_200)[0].ts, 200);
    // NaN is unequal even to itself, so isnan is the only usable check. JSON has no NaN either,
    // which is why the text below shows null.
    EXPECT_TRUE(std::isnan((*from_200)[0].equity));
    EXPECT_EQ(db_->get_equity_curve(301)->size(), 0u);
    EXPECT_EQ(commands::dashboard::to_json(*from_200), R"([{"ts":200,"equity":null},{"ts":300,"equity":1000.5}])");
    auto beats = db_->get_heartbeat_history(0);
    ASSERT_TRUE(beats);
    ASSERT_EQ(beats->size(), 3u);
    EXPECT_EQ(commands::dashboard::to_json(std::vector<db::HeartbeatPoint>{(*beats)[2]}),
              R"([{"ts":300,"price":97000.5,"equity":1000.5,"position_state":"no_position","direction":"flat",)"
              R"("favorable_bps":0.0,"signal_direction":"flat","setup":"none","vol_regime":"low","spread_bps":1.5}])");
    // Rows stamped long ago are outside a one-hour window, inside an enormous one.
    EXPECT_EQ(call("get_heartbeat_history", R"({"hours":1})"), "[]");
    // So many days reach back further than a 64-bit microsecond count can express. The start
    // saturates at the smallest value and even the row stamped 100 is included; a wrapped start
    // could have excluded it.
    EXPECT_EQ(call("get_equity_curve", R"({"days":4294967295})").rfind(R"([{"ts":100,)", 0), 0u);
    // A negative number of hours is refused while the arguments are read, unlike the negative
    // trade limit above, which gets as far as the database.
    EXPECT_EQ(call("get_heartbeat_history", R"({"hours":-1})").rfind("error: invalid args `hours`", 0), 0u);
}

// `rows` indicators rows, the i-th (from 0) stamped by the SQL expression `ts` of i; every double
// column of a row holds a value of its own, so a row read back can be told from its neighbours.
void insert_indicators(Database& db, std::int64_t rows, const std::string& ts) {
    auto session = db.lock();
    auto columns = session.prepare(
        "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'indicators' "
        "ORDER BY ordinal_position");
    ASSERT_TRUE(columns);
    auto list = columns->execute();
    ASSERT_TRUE(list);
    std::string select;
    // k counts every column, not just the doubles. A double in column k of row i holds i + k/64,
    // so row 5, column 2 holds 5.03125. As k stays below 64 the fraction is under 1, and no two
    // cells share a value; sixty-fourths are also exact in binary.
    for (int k = 0; list->next(); ++k) {
        const std::string name = *list->text(0);
        const std::string type = *list->text(1);
        select += select.empty() ? "" : ", ";
        if (name == "timestamp") select += ts;
        else if (type == "DOUBLE") select += "i + " + std::to_string(k) + " / 64.0";
        else if (type == "BOOLEAN") select += "false";
        else select += "'BTC'";
    }
    const std::string sql =
        "INSERT INTO indicators SELECT " + select + " FROM range(" + std::to_string(rows) + ") t(i)";
    auto ran = session.run(sql.c_str());
    ASSERT_TRUE(ran) << ran.error().message;
}

// Every row at or after `since`, oldest first, read without any limit.
std::vector<db::IndicatorPoint> stored_indicators(Database& db, std::int64_t since) {
    auto session = db.lock();
    auto statement = session.prepare(
        "SELECT timestamp, rsi14_1m, rsi14_5m, rsi14_15m, rsi14_30m, amro_value, cdm_normalized, cdm_momentum, "
        "vpin_rolling, obi_weighted_imbalance, wfi_smart_flow, flow_imb_1m, spread_bps, funding_zscore "
        "FROM indicators WHERE timestamp >= ? ORDER BY timestamp");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind_int64(1, since));
    auto rows = statement->execute();
    EXPECT_TRUE(rows);
    std::vector<db::IndicatorPoint> out;
    while (rows->next()) {
        db::IndicatorPoint p;
        // The order must match the SELECT list after timestamp, since values are assigned by
        // position. Two swapped entries would compare the wrong columns.
        double* fields[] = {&p.rsi14_1m,       &p.rsi14_5m,     &p.rsi14_15m,    &p.rsi14_30m,
                            &p.amro_value,     &p.cdm_normalized, &p.cdm_momentum, &p.vpin_rolling,
                            &p.obi_weighted_imbalance, &p.wfi_smart_flow, &p.flow_imb_1m, &p.spread_bps,
                            &p.funding_zscore};
        p.ts = *rows->int64(0);
        // Column 0 is the timestamp, so field c comes from column c + 1.
        for (std::size_t c = 0; c < 13; ++c) *fields[c] = *rows->float64(c + 1);
        out.push_back(p);
    }
    return out;
}

// A window that fits the limit is answered whole. A larger one is cut into equal spans of time,
// and only the newest row of each span is kept.
TEST_F(DashboardTest, IndicatorHistoryAnswersAtMostTheLimitNewestRowOfEachTimeBucket) {
    const std::int64_t limit = db::kIndicatorHistoryLimit;
    const std::int64_t t0 = 1'700'000'000'000'000;
    const std::string second = std::to_string(t0) + " + i * 1000000";
    struct Case {
        const char* name;
        std::int64_t rows;
        std::string ts;  // of i
        std::int64_t since;
        bool thinned;
    };
    // In the second case since skips 15,000 of 30,000 rows, so the limit must apply to the window
    // and not the table. In the uneven case 40,000 rows fall within 40 seconds and 5,000 follow
    // hourly; the burst shares its bucket with the first hourly row, leaving 5,000 answers. The
    // last since lies between two rows, so the window starts at row 10,000.
    const Case cases[] = {
        {"exactly the limit, once a second: every row", limit, second, 0, false},
        {"over the limit in the table, under it after since: every row", 30'000, second, t0 + 15'000'000'000,
         false},
        {"over the limit, once a second", 30'000, second, 0, true},
        // A dense burst, then a sparse tail: most buckets of the span stay empty.
        {"over the limit, uneven", 45'000,
         std::to_string(t0) + " + CASE WHEN i < 40000 THEN i * 1000 ELSE 40000000 + (i - 40000) * 3600000000 END", 0,
         true},
        // The buckets start at the window's oldest row, not the table's.
        {"over the limit after since", 40'000, second, t0 + 9'999'500'001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM indicators");
        insert_indicators(*db_, c.rows, c.ts);
        const auto stored = stored_indicators(*db_, c.since);
        ASSERT_FALSE(stored.empty());
        auto answered = db_->get_indicator_history(c.since);
        ASSERT_TRUE(answered) << answered.error().message;

        // Expected: the stored rows whole, or the newest stored row of each bucket of the span.
        std::vector<db::IndicatorPoint> expected;
        if (!c.thinned) {
            expected = stored;
        } else {
            const std::int64_t lo = stored.front().ts;
            // The + 1 keeps the newest row's bucket index below the limit. With a span of 10 and a
            // limit of 5 the width is 3 and the indexes run 0 to 3; a width of 2 would give index
            // 5, a sixth bucket. It also prevents a zero width.
            const std::int64_t width = (stored.back().ts - lo) / limit + 1;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                // Rows ascend in time, so a row is its bucket's newest when the next row falls in
                // another bucket or there is no next row. Empty buckets add nothing.
                const bool last_of_bucket =
                    i + 1 == stored.size() || (stored[i + 1].ts - lo) / width != (stored[i].ts - lo) / width;
                if (last_of_bucket) expected.push_back(stored[i]);
            }
        }
        EXPECT_LE(static_cast<std::int64_t>(answered->size()), limit);
        ASSERT_FALSE(answered->empty());
        EXPECT_EQ(answered->back(), stored.back()) << "the newest row of the window is always answered";
        EXPECT_EQ(answered->size(), expected.size());
        // Compared as one condition, so a mismatch does not print thousands of rows; the size
        // check above gives the first hint.
        EXPECT_TRUE(*answered == expected);
    }
}

// The same thinning seen through the command, whose window is counted back from the present. The
// stamps must therefore be recent, unlike the fixed ones in the table test.
TEST_F(DashboardTest, IndicatorHistoryCommandAnswersAMonthInAtMostTheLimit) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // Once a second for the last 25,000 seconds.
    insert_indicators(*db_, 25'000, std::to_string(now - 25'000'000'000) + " + i * 1000000");
    const std::string month = call("get_indicator_history", R"({"hours":720})");
    ASSERT_EQ(month.rfind("[{\"ts\":", 0), 0u) << month.substr(0, 200);
    // Each row is one flat object, so counting opening braces counts rows. Evenly spaced rows
    // leave no bucket empty, hence exactly the limit and not merely at most.
    EXPECT_EQ(std::count(month.begin(), month.end(), '{'), db::kIndicatorHistoryLimit);
    // The last row has i = 24,999, which puts it one second before now.
    EXPECT_NE(month.find("{\"ts\":" + std::to_string(now - 1'000'000) + ","), std::string::npos)
        << "the newest row is answered";
}

// 720 hours are 2,592,000,000,000 microseconds and subtract normally. The largest 32-bit count of
// hours gives about 1.5e19, past the signed 64-bit range, and of days about 3.7e20, past the
// unsigned range too. Both must stop at the minimum, since a wrapped start could land after now.
TEST(DashboardSince, SaturatesInsteadOfWrapping) {
    using commands::dashboard::since_micros;
    const std::int64_t now = 1'800'000'000'000'000;
    EXPECT_EQ(since_micros(now, 0, commands::dashboard::kMicrosPerHour), now);
    EXPECT_EQ(since_micros(now, 720, commands::dashboard::kMicrosPerHour), now - 720LL * 3'600'000'000LL);
    EXPECT_EQ(since_micros(now, 4'294'967'295u, commands::dashboard::kMicrosPerHour),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(since_micros(now, 4'294'967'295u, commands::dashboard::kMicrosPerDay),
              std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace velmora_app
