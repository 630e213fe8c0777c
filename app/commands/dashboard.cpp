/*
 * Answers the page's history and statistics requests from the database. A command body decodes its
 * argument, turns a count of days or hours into a lower time bound where the query needs one, and
 * hands the query's result to respond. The type of that result selects the to_json overload: row
 * lists are appended by RowText into one string, while the single statistics object goes through
 * the generic Writer. The bodies keep no state of their own and fetch the database from the
 * application state on each call.
 */
#include "app/commands/dashboard.hpp"

#include "app/commands/args.hpp"
#include "app/state.hpp"
#include "exchange/json/number.hpp"
#include "exchange/json/writer.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora_app::commands::dashboard {

using platform::shell::Invocation;
using quandrel::json::Writer;

std::int64_t since_micros(std::int64_t now_us, std::uint32_t count, std::int64_t unit) {
    std::int64_t span = 0;
    std::int64_t since = 0;
    // Both steps are checked, since the product alone can overflow: 30 days give 2,592,000,000,000
    // µs, but 4,294,967,295 days would need about 3.7e20, past the 64-bit limit of about 9.2e18.
    // From a clock of 1,700,000,000,000,000 the 30-day bound is 1,697,408,000,000,000.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(count), unit, &span) ||
        __builtin_sub_overflow(now_us, span, &since))
        return std::numeric_limits<std::int64_t>::min();
    return since;
}

namespace {

// Rows are written straight into the answer's text: keys are fixed texts, numbers in the JSON
// writer's layout (non-finite as null), strings escaped by the writer's own rule. A history answer
// is up to tens of thousands of rows (the heartbeat history and the equity curve, answered whole,
// can be far more), so nothing here goes through a generic value or a per-key escape.
class RowText {
public:
    explicit RowText(std::string& out) : out_(out) {}

    // `key` is the fixed text up to and including the colon: "{\"ts\":" or ",\"price\":".
    RowText& integer(std::string_view key, std::int64_t v) {
        out_ += key;
        // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out
        // of room and its error code needs no check.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
        return *this;
    }
    RowText& number(std::string_view key, double v) {
        out_ += key;
        if (std::isfinite(v)) quandrel::json::append_double(out_, v, quandrel::json::FloatLayout::Json);
        else out_ += "null";
        return *this;
    }
    RowText& string(std::string_view key, std::string_view v) {
        out_ += key;
        quandrel::json::append_escaped(out_, v);
        return *this;
    }
    // An absent value keeps its key and gets null, so rows of one type have the same keys. A
    // present but empty string is written as "", not null.
    RowText& optional(std::string_view key, const std::optional<std::string>& v) {
        if (v) return string(key, *v);
        out_ += key;
        out_ += "null";
        return *this;
    }
    // Closes the brace that the row's first key text opened. A row must therefore start with a key
    // beginning with "{" and finish here, or the answer is not valid JSON.
    void end() { out_ += '}'; }

private:
    // Borrowed, not owned: copies of a RowText append to the same string, which must outlive them.
    std::string& out_;
};

// Taking the RowText by value is enough, because the copy writes through to the caller's string.
// The key texts are appended unescaped, so the comma, quotes and colon in each literal are part of
// the format, and the order of the calls is the order of the keys.
void write(RowText w, const db::TradeRecord& r) {
    w.integer("{\"entry_time\":", r.entry_time)
        .integer(",\"exit_time\":", r.exit_time)
        .string(",\"direction\":", r.direction)
        .number(",\"entry_price\":", r.entry_price)
        .number(",\"exit_price\":", r.exit_price)
        .number(",\"size_btc\":", r.size_btc)
        .number(",\"notional\":", r.notional)
        .number(",\"pnl\":", r.pnl)
        .number(",\"fees\":", r.fees)
        .string(",\"exit_reason\":", r.exit_reason)
        .optional(",\"setup_pattern\":", r.setup_pattern)
        .optional(",\"confidence\":", r.confidence)
        .string(",\"coin\":", r.coin)
        .end();
}

// Here confidence is a plain string and so never null, unlike in the trade rows, where it is
// optional.
void write(RowText w, const db::SignalRecord& r) {
    w.integer("{\"timestamp\":", r.timestamp)
        .string(",\"direction\":", r.direction)
        .string(",\"pattern\":", r.pattern)
        .string(",\"confidence\":", r.confidence)
        .integer(",\"amplifiers\":", r.amplifiers)
        .string(",\"flow_state\":", r.flow_state)
        .string(",\"book_state\":", r.book_state)
        .string(",\"smart_money_state\":", r.smart_money_state)
        .string(",\"cdm_state\":", r.cdm_state)
        .string(",\"rsi_state\":", r.rsi_state)
        .string(",\"amro_state\":", r.amro_state)
        .string(",\"vpin_state\":", r.vpin_state)
        .string(",\"sweep_state\":", r.sweep_state)
        .string(",\"trend_filter\":", r.trend_filter)
        .end();
}

void write(RowText w, const db::EquityPoint& r) {
    w.integer("{\"ts\":", r.ts).number(",\"equity\":", r.equity).end();
}

void write(RowText w, const db::HeartbeatPoint& r) {
    w.integer("{\"ts\":", r.ts)
        .number(",\"price\":", r.price)
        .number(",\"equity\":", r.equity)
        .string(",\"position_state\":", r.position_state)
        .string(",\"direction\":", r.direction)
        .number(",\"favorable_bps\":", r.favorable_bps)
        .string(",\"signal_direction\":", r.signal_direction)
        .string(",\"setup\":", r.setup)
        .string(",\"vol_regime\":", r.vol_regime)
        .number(",\"spread_bps\":", r.spread_bps)
        .end();
}

void write(RowText w, const db::IndicatorPoint& r) {
    w.integer("{\"ts\":", r.ts)
        .number(",\"rsi14_1m\":", r.rsi14_1m)
        .number(",\"rsi14_5m\":", r.rsi14_5m)
        .number(",\"rsi14_15m\":", r.rsi14_15m)
        .number(",\"rsi14_30m\":", r.rsi14_30m)
        .number(",\"amro_value\":", r.amro_value)
        .number(",\"cdm_normalized\":", r.cdm_normalized)
        .number(",\"cdm_momentum\":", r.cdm_momentum)
        .number(",\"vpin_rolling\":", r.vpin_rolling)
        .number(",\"obi_weighted_imbalance\":", r.obi_weighted_imbalance)
        .number(",\"wfi_smart_flow\":", r.wfi_smart_flow)
        .number(",\"flow_imb_1m\":", r.flow_imb_1m)
        .number(",\"spread_bps\":", r.spread_bps)
        .number(",\"funding_zscore\":", r.funding_zscore)
        .end();
}

// Room for the typical row, so a long history is built without repeated regrowth.
template <class T>
constexpr std::size_t kTypicalRowBytes = 128;
// These sizes are estimates and do not affect the output: a longer row makes the string grow, a
// shorter one leaves spare room. A specialization has to stand before list_json is first used with
// its type; EquityPoint keeps the general 128.
template <>
constexpr std::size_t kTypicalRowBytes<db::IndicatorPoint> = 320;
template <>
constexpr std::size_t kTypicalRowBytes<db::HeartbeatPoint> = 240;
template <>
constexpr std::size_t kTypicalRowBytes<db::TradeRecord> = 300;
template <>
constexpr std::size_t kTypicalRowBytes<db::SignalRecord> = 320;

template <class T>
std::string list_json(const std::vector<T>& rows) {
    std::string out;
    // The 2 is for the brackets: 1000 trades reserve 300,002 bytes up front.
    out.reserve(2 + rows.size() * kTypicalRowBytes<T>);
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The comma goes before every row but the first, so no rows give "[]" and two rows give
        // "[a,b]" without a trailing comma.
        if (i > 0) out += ',';
        write(RowText(out), rows[i]);
    }
    out += ']';
    return out;
}

// The wall clock in µs since the Unix epoch.
std::int64_t now_micros() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Leaves the command body before its query runs; run in invoke.cpp catches it and rejects the
    // call with this text.
    if (since_epoch.count() < 0) throw std::runtime_error("system clock before epoch");
    return std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
}

// Answers with the query's JSON or "query error: {}".
template <class T>
void respond(const Invocation& call, db::Result<T> result) {
    // The early return keeps it to one answer per call: a failed query is rejected and never
    // reaches the dereference of the result below.
    if (!result) {
        call.responder.reject("query error: " + result.error().what());
        return;
    }
    call.responder.resolve_json(to_json(*result));
}

// The database belongs to the application state, so the reference is good only as long as the
// state holds it. Use it within the call and do not store it.
Database& database(const Invocation& call) { return *call.app.state<AppState>()->db; }

}  // namespace

std::string to_json(const std::vector<db::TradeRecord>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::SignalRecord>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::EquityPoint>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::HeartbeatPoint>& rows) { return list_json(rows); }
std::string to_json(const std::vector<db::IndicatorPoint>& rows) { return list_json(rows); }

// A single object with six keys, so the per-key work that RowText avoids for long lists does not
// matter here.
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
    // Decoded before the database is asked, so a missing or mistyped limit ends the call with an
    // ArgError and no query.
    const std::int64_t limit = args.i64("limit");
    respond(call, database(call).get_trades(limit));
}

void get_recent_signals(const Invocation& call, const Args& args) {
    const std::int64_t limit = args.i64("limit");
    respond(call, database(call).get_signals(limit));
}

void get_equity_curve(const Invocation& call, const Args& args) {
    // Being unsigned, the count cannot push the lower bound past the current time; 0 gives a
    // window that starts now.
    const std::uint32_t days = args.u32("days");
    respond(call, database(call).get_equity_curve(since_micros(now_micros(), days, kMicrosPerDay)));
}

void get_heartbeat_history(const Invocation& call, const Args& args) {
    // For 24 hours the bound lies 86,400,000,000 µs before the current time.
    const std::uint32_t hours = args.u32("hours");
    respond(call, database(call).get_heartbeat_history(since_micros(now_micros(), hours, kMicrosPerHour)));
}

void get_indicator_history(const Invocation& call, const Args& args) {
    const std::uint32_t hours = args.u32("hours");
    respond(call, database(call).get_indicator_history(since_micros(now_micros(), hours, kMicrosPerHour)));
}

void get_stats(const Invocation& call, const Args&) { respond(call, database(call).get_stats()); }

}  // namespace velmora_app::commands::dashboard
