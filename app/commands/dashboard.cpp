#include "app/commands/dashboard.hpp"

#include "app/commands/args.hpp"
#include "app/state.hpp"
#include "exchange/json/writer.hpp"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace velmora_app::commands::dashboard {

using platform::shell::Invocation;
using quandrel::json::Writer;

std::int64_t since_micros(std::int64_t now_us, std::uint32_t count, std::int64_t unit) {
    std::int64_t span = 0;
    std::int64_t since = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(count), unit, &span) ||
        __builtin_sub_overflow(now_us, span, &since))
        return std::numeric_limits<std::int64_t>::min();
    return since;
}

namespace {

void write(Writer& w, const db::TradeRecord& r) {
    w.begin_object();
    w.key("entry_time"); w.integer(r.entry_time);
    w.key("exit_time"); w.integer(r.exit_time);
    w.key("direction"); w.string(r.direction);
    w.key("entry_price"); w.number(r.entry_price);
    w.key("exit_price"); w.number(r.exit_price);
    w.key("size_btc"); w.number(r.size_btc);
    w.key("notional"); w.number(r.notional);
    w.key("pnl"); w.number(r.pnl);
    w.key("fees"); w.number(r.fees);
    w.key("exit_reason"); w.string(r.exit_reason);
    w.key("setup_pattern"); w.optional(r.setup_pattern, [&](const std::string& s) { w.string(s); });
    w.key("confidence"); w.optional(r.confidence, [&](const std::string& s) { w.string(s); });
    w.key("coin"); w.string(r.coin);
    w.end_object();
}

void write(Writer& w, const db::SignalRecord& r) {
    w.begin_object();
    w.key("timestamp"); w.integer(r.timestamp);
    w.key("direction"); w.string(r.direction);
    w.key("pattern"); w.string(r.pattern);
    w.key("confidence"); w.string(r.confidence);
    w.key("amplifiers"); w.integer(r.amplifiers);
    w.key("flow_state"); w.string(r.flow_state);
    w.key("book_state"); w.string(r.book_state);
    w.key("smart_money_state"); w.string(r.smart_money_state);
    w.key("cdm_state"); w.string(r.cdm_state);
    w.key("rsi_state"); w.string(r.rsi_state);
    w.key("amro_state"); w.string(r.amro_state);
    w.key("vpin_state"); w.string(r.vpin_state);
    w.key("sweep_state"); w.string(r.sweep_state);
    w.key("trend_filter"); w.string(r.trend_filter);
    w.end_object();
}

void write(Writer& w, const db::EquityPoint& r) {
    w.begin_object();
    w.key("ts"); w.integer(r.ts);
    w.key("equity"); w.number(r.equity);
    w.end_object();
}

void write(Writer& w, const db::HeartbeatPoint& r) {
    w.begin_object();
    w.key("ts"); w.integer(r.ts);
    w.key("price"); w.number(r.price);
    w.key("equity"); w.number(r.equity);
    w.key("position_state"); w.string(r.position_state);
    w.key("direction"); w.string(r.direction);
    w.key("favorable_bps"); w.number(r.favorable_bps);
    w.key("signal_direction"); w.string(r.signal_direction);
    w.key("setup"); w.string(r.setup);
    w.key("vol_regime"); w.string(r.vol_regime);
    w.key("spread_bps"); w.number(r.spread_bps);
    w.end_object();
}

void write(Writer& w, const db::IndicatorPoint& r) {
    w.begin_object();
    w.key("ts"); w.integer(r.ts);
    w.key("rsi14_1m"); w.number(r.rsi14_1m);
    w.key("rsi14_5m"); w.number(r.rsi14_5m);
    w.key("rsi14_15m"); w.number(r.rsi14_15m);
    w.key("rsi14_30m"); w.number(r.rsi14_30m);
    w.key("amro_value"); w.number(r.amro_value);
    w.key("cdm_normalized"); w.number(r.cdm_normalized);
    w.key("cdm_momentum"); w.number(r.cdm_momentum);
    w.key("vpin_rolling"); w.number(r.vpin_rolling);
    w.key("obi_weighted_imbalance"); w.number(r.obi_weighted_imbalance);
    w.key("wfi_smart_flow"); w.number(r.wfi_smart_flow);
    w.key("flow_imb_1m"); w.number(r.flow_imb_1m);
    w.key("spread_bps"); w.number(r.spread_bps);
    w.key("funding_zscore"); w.number(r.funding_zscore);
    w.end_object();
}

template <class T>
std::string list_json(const std::vector<T>& rows) {
    Writer w;
    w.begin_array();
    for (const auto& r : rows) write(w, r);
    w.end_array();
    return std::move(w).take();
}

// The wall clock in µs since the Unix epoch.
std::int64_t now_micros() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) throw std::runtime_error("system clock before epoch");
    return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

// Answers with the query's JSON or "query error: {}".
template <class T>
void respond(const Invocation& call, db::Result<T> result) {
    if (!result) {
        call.responder.reject("query error: " + result.error().what());
        return;
    }
    call.responder.resolve_json(to_json(*result));
}

Database& database(const Invocation& call) { return *call.app.state<AppState>()->db; }

}  // namespace

std::string to_json(const std::vector<db::TradeRecord>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::SignalRecord>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::EquityPoint>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::HeartbeatPoint>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::IndicatorPoint>& rows) { return list_json(rows); }

std::string to_json(const db::TradeStats& s) {
    Writer w;
    w.begin_object();
    w.key("win_rate"); w.number(s.win_rate);
    w.key("avg_win"); w.number(s.avg_win);
    w.key("avg_loss"); w.number(s.avg_loss);
    w.key("profit_factor"); w.number(s.profit_factor);
    w.key("total_pnl"); w.number(s.total_pnl);
    w.key("trade_count"); w.integer(s.trade_count);
    w.end_object();
    return std::move(w).take();
}

void get_trade_log(const Invocation& call, const Args& args) {
    const std::int64_t limit = args.i64("limit");
    respond(call, database(call).get_trades(limit));
}

void get_recent_signals(const Invocation& call, const Args& args) {
    const std::int64_t limit = args.i64("limit");
    respond(call, database(call).get_signals(limit));
}

void get_equity_curve(const Invocation& call, const Args& args) {
    const std::uint32_t days = args.u32("days");
    respond(call, database(call).get_equity_curve(since_micros(now_micros(), days, kMicrosPerDay)));
}

void get_heartbeat_history(const Invocation& call, const Args& args) {
    const std::uint32_t hours = args.u32("hours");
    respond(call, database(call).get_heartbeat_history(since_micros(now_micros(), hours, kMicrosPerHour)));
}

void get_indicator_history(const Invocation& call, const Args& args) {
    const std::uint32_t hours = args.u32("hours");
    respond(call, database(call).get_indicator_history(since_micros(now_micros(), hours, kMicrosPerHour)));
}

void get_stats(const Invocation& call, const Args&) { respond(call, database(call).get_stats()); }

}  // namespace velmora_app::commands::dashboard
