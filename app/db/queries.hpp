// The read side of the database for the page: the newest trades and signal rows, the equity
// curve, the heartbeat and indicator history since a point in time, and the trade statistics.
//
//   auto trades = db.get_trades(50);                 // newest exit first
//   auto points = db.get_indicator_history(since);   // oldest first, at most kIndicatorHistoryLimit rows
//
// Each operation holds the database lock from the prepare until its last row is read (the
// statistics and the indicator history across all of their statements) and either returns its rows or fails whole
// with the database's error. Times are µs since the Unix epoch.
//
// The equity curve and the heartbeat history return every row at or after `since`. The indicator
// history does too while that window holds at most `kIndicatorHistoryLimit` rows; a window of more
// rows is split into equal time buckets of whole microseconds, at most that many, over the span
// from its oldest to its newest row, and only the newest row of each bucket comes back (so the window's newest row always does),
// oldest first, each exactly as stored. The chart draws a few thousand points across, and a month
// of once-a-second rows would otherwise be 2.6 million.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora_app::db {

// The most rows one indicator history answer holds.
inline constexpr std::int64_t kIndicatorHistoryLimit = 20'000;

// One row of the trades table.
struct TradeRecord {
    std::int64_t entry_time = 0;
    std::int64_t exit_time = 0;
    std::string direction;
    double entry_price = 0.0;
    double exit_price = 0.0;
    double size_btc = 0.0;
    double notional = 0.0;
    double pnl = 0.0;  // above zero counts as a win
    double fees = 0.0;
    std::string exit_reason;
    std::optional<std::string> setup_pattern;
    std::optional<std::string> confidence;
    std::string coin;
    friend bool operator==(const TradeRecord&, const TradeRecord&) = default;
};

// 14 of the signal row's columns.
struct SignalRecord {
    std::int64_t timestamp = 0;
    std::string direction;
    std::string pattern;
    std::string confidence;
    std::int32_t amplifiers = 0;
    std::string flow_state;
    std::string book_state;
    std::string smart_money_state;
    std::string cdm_state;
    std::string rsi_state;
    std::string amro_state;
    std::string vpin_state;
    std::string sweep_state;
    std::string trend_filter;
    friend bool operator==(const SignalRecord&, const SignalRecord&) = default;
};

struct EquityPoint {
    std::int64_t ts = 0;
    double equity = 0.0;
    friend bool operator==(const EquityPoint&, const EquityPoint&) = default;
};

// 10 of the heartbeat row's columns.
struct HeartbeatPoint {
    std::int64_t ts = 0;
    double price = 0.0;
    double equity = 0.0;
    std::string position_state;
    std::string direction;
    double favorable_bps = 0.0;
    std::string signal_direction;
    std::string setup;
    std::string vol_regime;
    double spread_bps = 0.0;
    friend bool operator==(const HeartbeatPoint&, const HeartbeatPoint&) = default;
};

// 14 of the indicators row's columns.
struct IndicatorPoint {
    std::int64_t ts = 0;
    double rsi14_1m = 0.0;
    double rsi14_5m = 0.0;
    double rsi14_15m = 0.0;
    double rsi14_30m = 0.0;
    double amro_value = 0.0;
    double cdm_normalized = 0.0;
    double cdm_momentum = 0.0;
    double vpin_rolling = 0.0;
    double obi_weighted_imbalance = 0.0;
    double wfi_smart_flow = 0.0;
    double flow_imb_1m = 0.0;
    double spread_bps = 0.0;
    double funding_zscore = 0.0;
    friend bool operator==(const IndicatorPoint&, const IndicatorPoint&) = default;
};

// Statistics over the whole trades table.
struct TradeStats {
    double win_rate = 0.0;       // wins / count, 0..1
    double avg_win = 0.0;        // mean pnl of the trades with pnl > 0
    double avg_loss = 0.0;       // mean pnl of the trades with pnl <= 0 (zero or negative)
    double profit_factor = 0.0;  // gross profit / gross loss; +inf with no loss and some profit
    double total_pnl = 0.0;
    std::int64_t trade_count = 0;
    friend bool operator==(const TradeStats&, const TradeStats&) = default;
};

}  // namespace velmora_app::db
