/*
 * Answers the page's history and statistics reads by running SQL on the shared connection and
 * copying the rows into plain records. Each public method locks the session before its first
 * statement and keeps it until it returns; the helpers work on that session and must not lock
 * again, because the mutex is not recursive. Columns matches the select list to record fields by
 * position alone, so the two orders have to change together. The first error is returned in place
 * of any rows already read.
 */
#include "app/db.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace velmora_app {

namespace {

// Reads the columns of the current row into fields, left to right; the first failure sticks.
struct Columns {
    explicit Columns(const db::Rows& r) : rows(r) {}

    const db::Rows& rows;
    std::size_t col = 0;
    std::optional<db::Error> error;

    // The column has already been read when this runs. After a failure the remaining columns are
    // still read, but their values and errors are dropped, so the caller sees the first error.
    template <class T>
    void take(db::Result<T> r, T& out) {
        if (error) return;
        if (!r) error = r.error();
        else out = std::move(r).value();
    }
    // The field's type picks the reader, so changing a record field's type also changes how its
    // column is read.
    void get(std::int64_t& v) { take(rows.int64(col++), v); }
    void get(std::int32_t& v) { take(rows.int32(col++), v); }
    void get(double& v) { take(rows.float64(col++), v); }
    void get(std::string& v) { take(rows.text(col++), v); }
    void get(std::optional<std::string>& v) { take(rows.optional_text(col++), v); }

    // The comma fold runs left to right, which keeps `col` in step with the select list. A second
    // call on the same object carries on at the next column.
    template <class... F>
    void operator()(F&... fields) {
        (get(fields), ...);
    }
};

// Runs one list statement with its 64-bit parameters, numbered from 1, and reads every row with
// `fill`. The caller holds the lock.
template <class T, class Fill>
db::Result<std::vector<T>> list(Database::Session& session, const char* sql,
                                std::initializer_list<std::int64_t> params, Fill fill) {
    auto statement = session.prepare(sql);
    if (!statement) return statement.error();
    std::size_t index = 1;
    for (std::int64_t param : params) {
        if (auto bound = statement->bind_int64(index++, param); !bound) return bound.error();
    }
    // Declared after the statement, so the rows are destroyed before the statement they came from.
    auto rows = statement->execute();
    if (!rows) return rows.error();
    std::vector<T> out;
    while (rows->next()) {
        T record;
        // A new reader for each row starts again at column 0.
        Columns columns(*rows);
        fill(columns, record);
        // One unreadable row fails the whole list; the rows collected so far are discarded.
        if (columns.error) return std::move(*columns.error);
        out.push_back(std::move(record));
    }
    return out;
}

// The first column of the first row of a statement without parameters.
template <class T>
db::Result<T> scalar(Database::Session& session, const char* sql) {
    auto statement = session.prepare(sql);
    if (!statement) return statement.error();
    auto rows = statement->execute();
    if (!rows) return rows.error();
    // An aggregate without GROUP BY gives one row even over an empty table, so the statements used
    // here do not normally end this way.
    if (!rows->next()) return db::Error{"the statement returned no row"};
    T value{};
    Columns columns(*rows);
    columns(value);
    if (columns.error) return std::move(*columns.error);
    return value;
}

}  // namespace

db::Result<std::vector<db::TradeRecord>> Database::get_trades(std::int64_t limit) {
    auto session = lock();
    return list<db::TradeRecord>(
        session,
        "SELECT entry_time, exit_time, direction, entry_price, exit_price, size_btc, notional, pnl, fees, exit_reason, "
        "setup_pattern, confidence, coin\n             FROM trades ORDER BY exit_time DESC LIMIT ?",
        {limit}, [](Columns& c, db::TradeRecord& r) {
            // Swapping two fields of the same type, such as entry_price and exit_price, would
            // still compile and fill each from the other's column.
            c(r.entry_time, r.exit_time, r.direction, r.entry_price, r.exit_price, r.size_btc, r.notional, r.pnl,
              r.fees, r.exit_reason, r.setup_pattern, r.confidence, r.coin);
        });
}

db::Result<std::vector<db::SignalRecord>> Database::get_signals(std::int64_t limit) {
    auto session = lock();
    return list<db::SignalRecord>(
        session,
        "SELECT timestamp, direction, pattern, confidence, amplifiers,\n"
        "                    flow_state, book_state, smart_money_state, cdm_state,\n"
        "                    rsi_state, amro_state, vpin_state, sweep_state, trend_filter\n"
        "             FROM signal ORDER BY timestamp DESC LIMIT ?",
        {limit}, [](Columns& c, db::SignalRecord& r) {
            c(r.timestamp, r.direction, r.pattern, r.confidence, r.amplifiers, r.flow_state, r.book_state,
              r.smart_money_state, r.cdm_state, r.rsi_state, r.amro_state, r.vpin_state, r.sweep_state, r.trend_filter);
        });
}

db::Result<std::vector<db::EquityPoint>> Database::get_equity_curve(std::int64_t since) {
    auto session = lock();
    return list<db::EquityPoint>(session,
                                 "SELECT timestamp, equity FROM heartbeat WHERE timestamp >= ? ORDER BY timestamp ASC",
                                 {since}, [](Columns& c, db::EquityPoint& r) { c(r.ts, r.equity); });
}

db::Result<std::vector<db::HeartbeatPoint>> Database::get_heartbeat_history(std::int64_t since) {
    auto session = lock();
    return list<db::HeartbeatPoint>(
        session,
        "SELECT timestamp, price, equity, position_state, direction,\n"
        "                    favorable_bps, signal_direction, setup, vol_regime, spread_bps\n"
        "             FROM heartbeat WHERE timestamp >= ? ORDER BY timestamp ASC",
        {since}, [](Columns& c, db::HeartbeatPoint& r) {
            c(r.ts, r.price, r.equity, r.position_state, r.direction, r.favorable_bps, r.signal_direction, r.setup,
              r.vol_regime, r.spread_bps);
        });
}

db::Result<std::vector<db::IndicatorPoint>> Database::get_indicator_history(std::int64_t since) {
    // Shared by both queries below, so their select lists must name the same 14 columns in the
    // same order.
    const auto fill = [](Columns& c, db::IndicatorPoint& r) {
        c(r.ts, r.rsi14_1m, r.rsi14_5m, r.rsi14_15m, r.rsi14_30m, r.amro_value, r.cdm_normalized, r.cdm_momentum,
          r.vpin_rolling, r.obi_weighted_imbalance, r.wfi_smart_flow, r.flow_imb_1m, r.spread_bps, r.funding_zscore);
    };
    auto session = lock();
    // The window's row count and, when it is over the limit, the span of its timestamps.
    auto window = session.prepare("SELECT count(*), min(timestamp), max(timestamp) FROM indicators WHERE timestamp >= ?");
    if (!window) return window.error();
    if (auto bound = window->bind_int64(1, since); !bound) return bound.error();
    auto stats = window->execute();
    if (!stats) return stats.error();
    if (!stats->next()) return db::Error{"the statement returned no row"};
    std::int64_t count = 0;
    std::int64_t oldest = 0;
    std::int64_t newest = 0;
    Columns columns(*stats);
    columns(count);
    // min and max are NULL for an empty window, so they are read only once the count shows there
    // are rows. A count of 0 takes the plain query and returns an empty list.
    if (!columns.error && count > db::kIndicatorHistoryLimit) columns(oldest, newest);
    if (columns.error) return std::move(*columns.error);

    if (count <= db::kIndicatorHistoryLimit) {
        return list<db::IndicatorPoint>(session,
                                        "SELECT timestamp, rsi14_1m, rsi14_5m, rsi14_15m, rsi14_30m,\n"
                                        "                    amro_value, cdm_normalized, cdm_momentum,\n"
                                        "                    vpin_rolling, obi_weighted_imbalance, wfi_smart_flow,\n"
                                        "                    flow_imb_1m, spread_bps, funding_zscore\n"
                                        "             FROM indicators WHERE timestamp >= ? ORDER BY timestamp ASC",
                                        {since}, fill);
    }
    // Buckets of `width` µs from the oldest row on, as many as the limit allows: the newest row
    // lands in the last one. Only the timestamps are read to pick each bucket's newest row; the
    // full rows are read for the picked ones alone.
    const std::uint64_t span = static_cast<std::uint64_t>(newest) - static_cast<std::uint64_t>(oldest);
    // The span is subtracted unsigned because the distance between two signed timestamps can
    // exceed the signed range. Adding 1 keeps the width above zero and the newest row's bucket
    // number below the limit. With a limit of 20000, a span of 40000 gives width 3 and last bucket
    // 13333; without the 1 the width would be 2 and the last bucket 20000, one bucket too many.
    const auto width = static_cast<std::int64_t>(span / static_cast<std::uint64_t>(db::kIndicatorHistoryLimit) + 1);
    // Rows sharing a bucket's newest timestamp still yield one row, since max_by picks a single
    // rowid. Buckets without rows yield nothing, so the answer may be shorter than the limit.
    // `oldest` is the minimum of this same window, read under the same lock, so the bucket numbers
    // start at 0. $1 appears twice but is bound once.
    return list<db::IndicatorPoint>(
        session,
        "SELECT timestamp, rsi14_1m, rsi14_5m, rsi14_15m, rsi14_30m,\n"
        "       amro_value, cdm_normalized, cdm_momentum,\n"
        "       vpin_rolling, obi_weighted_imbalance, wfi_smart_flow,\n"
        "       flow_imb_1m, spread_bps, funding_zscore\n"
        "  FROM indicators\n"
        " WHERE timestamp >= $1\n"
        "   AND rowid IN (SELECT max_by(rowid, timestamp) FROM indicators\n"
        "                  WHERE timestamp >= $1 GROUP BY (timestamp - $2) // $3)\n"
        " ORDER BY timestamp ASC",
        {since, oldest, width}, fill);
}

db::Result<db::TradeStats> Database::get_stats() {
    auto session = lock();
    auto count = scalar<std::int64_t>(session, "SELECT COUNT(*) FROM trades");
    if (!count) return count.error();
    // Leaves every statistic at zero for an empty table and keeps the win rate below from dividing
    // by zero.
    if (*count == 0) return db::TradeStats{};
    auto wins = scalar<std::int64_t>(session, "SELECT COUNT(*) FROM trades WHERE pnl > 0");
    if (!wins) return wins.error();
    // The order must match the names unpacked from `values` below. COALESCE turns the NULL of a
    // side without trades into 0, so a table of wins alone gives an average loss of 0. A pnl of
    // exactly 0 falls on the loss side here and is not among the wins.
    const char* const sums[] = {
        "SELECT COALESCE(SUM(pnl), 0) FROM trades",
        "SELECT COALESCE(AVG(pnl), 0) FROM trades WHERE pnl > 0",
        "SELECT COALESCE(AVG(pnl), 0) FROM trades WHERE pnl <= 0",
        "SELECT COALESCE(SUM(pnl), 0) FROM trades WHERE pnl > 0",
        "SELECT COALESCE(SUM(ABS(pnl)), 0) FROM trades WHERE pnl <= 0",
    };
    double values[5] = {};
    for (int i = 0; i < 5; ++i) {
        auto v = scalar<double>(session, sums[i]);
        if (!v) return v.error();
        values[i] = *v;
    }
    const auto [total_pnl, avg_win, avg_loss, gross_profit, gross_loss] = values;
    double profit_factor = 0.0;
    // Pnls of 30, 10 and -20 give gross profit 40 and gross loss 20, so the factor is 2; avg_loss
    // keeps its sign at -20. When every pnl is 0 both sums are 0 and the factor stays 0 instead of
    // becoming NaN.
    if (gross_loss > 0.0) profit_factor = gross_profit / gross_loss;
    else if (gross_profit > 0.0) profit_factor = std::numeric_limits<double>::infinity();
    return db::TradeStats{static_cast<double>(*wins) / static_cast<double>(*count), avg_win, avg_loss, profit_factor,
                          total_pnl, *count};
}

}  // namespace velmora_app
