/*
 * Stores the engine's telemetry as database rows. Order and trade events arrive through a channel
 * and are written one by one as they come; indicator snapshots come from a watch channel that is
 * looked at on a tick, so only the latest value at that moment is stored. Both paths end in
 * insert, which locks the database, prepares the statement, fills it through a Binder and runs it.
 * The write functions return their error to the caller, and the task's loop turns it into a
 * warning and carries on.
 */
#include "app/telemetry_writer.hpp"

#include "platform/log.hpp"

#include <string>

namespace velmora_app::telemetry_writer {

namespace rt = platform::rt;
namespace setups = kelvane::engine::setups;
namespace processors = kelvane::processors;
using kelvane::delta::text;

namespace {

// Binds values to positions 1, 2, … in order; the first failure sticks.
class Binder {
public:
    // Keeps only a reference, so the statement must outlive the binder.
    explicit Binder(db::Statement& s) : s_(s) {}

    Binder& operator()(std::int64_t v) { return put(s_.bind_int64(next(), v)); }
    // Unsigned values are bound through the signed overload of the same width, so a count above
    // the signed maximum would be stored as a negative number.
    Binder& operator()(std::uint64_t v) { return (*this)(static_cast<std::int64_t>(v)); }
    Binder& operator()(std::int32_t v) { return put(s_.bind_int32(next(), v)); }
    Binder& operator()(std::uint32_t v) { return (*this)(static_cast<std::int32_t>(v)); }
    Binder& operator()(std::uint8_t v) { return (*this)(static_cast<std::int32_t>(v)); }
    Binder& operator()(double v) { return put(s_.bind_double(next(), v)); }
    // Text must be passed as a string_view or a string: a bare char pointer would convert to bool
    // and choose this overload.
    Binder& operator()(bool v) { return put(s_.bind_bool(next(), v)); }
    Binder& operator()(std::string_view v) { return put(s_.bind_text(next(), v)); }
    // Without this overload a std::string argument would be ambiguous, as it converts equally well
    // to a string_view and to an optional string.
    Binder& operator()(const std::string& v) { return (*this)(std::string_view(v)); }
    // An empty optional becomes NULL but still uses up its position, so the values after it stay
    // in their columns.
    Binder& operator()(const std::optional<std::string>& v) {
        return v ? (*this)(std::string_view(*v)) : put(s_.bind_null(next()));
    }

    db::Result<void> result() { return error_ ? db::Result<void>(*error_) : db::Result<void>(); }

private:
    // Counts up before returning, so the first value gets position 1. The position advances even
    // when a bind fails.
    std::size_t next() { return ++index_; }
    Binder& put(db::Result<void> r) {
        // Later binds are still attempted after a failure, but their errors are dropped, so
        // result() reports the one that came first.
        if (!error_ && !r) error_ = r.error();
        return *this;
    }
    db::Statement& s_;
    std::size_t index_ = 0;
    std::optional<db::Error> error_;
};

// Prepares `sql`, binds through `bind`, runs it; one statement under the database lock.
template <class Bind>
db::Result<void> insert(Database& database, const char* sql, Bind bind) {
    // Declared before the statement and therefore destroyed after it: the statement is gone by the
    // time the session ends.
    auto session = database.lock();
    auto statement = session.prepare(sql);
    if (!statement) return statement.error();
    Binder binder(*statement);
    bind(binder);
    // A failed bind returns before execute, so a row with missing values is not written.
    if (auto bound = binder.result(); !bound) return bound;
    auto ran = statement->execute();
    if (!ran) return ran.error();
    return {};
}

// Gives "none" when the snapshot has no setup, so the pattern column holds text in either case.
std::string_view pattern_text(const IndicatorSnapshot& s) {
    return s.setup() ? setups::text(s.setup()->pattern) : std::string_view("none");
}

}  // namespace

// The statement names no columns, so the 13 values must follow the column order of the orders
// table; adding a column means changing the table, the placeholders and this chain together. The
// order id is stored as text.
db::Result<void> write_order(Database& db, const OrderTelemetry& o) {
    return insert(db, "INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", [&](Binder& b) {
        b(o.timestamp)(o.coin)(o.event)(std::to_string(o.order_id))(o.side)(o.price)(o.size)(o.order_type)(
            o.fill_price)(o.fill_size)(o.reason)(o.pattern)(o.confidence);
    });
}

// Binds 13 values in table order. The coin comes last here, while the other tables take it second.
db::Result<void> write_trade(Database& db, const ClosedTrade& t) {
    return insert(db, "INSERT INTO trades VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", [&](Binder& b) {
        b(t.entry_time)(t.exit_time)(t.direction)(t.entry_price)(t.exit_price)(t.size)(t.notional)(t.pnl)(t.fees)(
            t.exit_reason)(t.setup_pattern)(t.confidence)(t.coin);
    });
}

// Binds 62 values, matching six rows of ten placeholders and one of two. Each group of calls below
// covers one family of indicators, and since values are matched by position alone, swapping two
// numbers of the same type would raise no error and put them in each other's columns.
db::Result<void> write_indicators(Database& db, const IndicatorSnapshot& s, std::string_view coin) {
    return insert(db,
                  "INSERT INTO indicators VALUES (\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?\n"
                  ")",
                  [&](Binder& b) {
                      // These three take positions 1 to 3, so the next group starts at 4 and ends
                      // at 6.
                      b(s.timestamp)(coin)(s.price);
                      b(s.amro.amro_value)(s.amro.amro_upper_thresh)(s.amro.amro_lower_thresh);
                      b(s.cdm.cdm_normalized)(s.cdm.cdm_momentum)(s.cdm.cdm_divergence);
                      b(s.vpin.vpin_rolling)(s.vpin.vpin_directional)(s.vpin.vpin_percentile);
                      b(s.obi.obi_weighted_imbalance)(s.obi.obi_velocity)(s.obi.obi_size_count_div)(
                          s.obi.obi_microprice)(s.obi.obi_micro_dev_bps)(s.obi.obi_micro_zscore);
                      b(s.wallet_flow.wfi_smart_flow)(s.wallet_flow.wfi_retail_flow)(s.wallet_flow.wfi_whale_rate);
                      b(s.sweep.sweep_active)(s.sweep.sweep_tradeable)(s.sweep.sweep_confidence);
                      b(s.funding.funding_zscore)(s.funding.funding_oi_delta)(
                          processors::text(s.funding.funding_oi_regime))(
                          processors::text(s.funding.funding_leverage_regime))(s.funding.funding_curvature);
                      b(s.volatility.vol_1m)(s.volatility.vol_1h)(processors::text_form(s.volatility.vol_regime));
                      b(s.flow.flow_imb_30s)(s.flow.flow_imb_1m)(s.flow.flow_imb_5m)(s.flow.flow_imb_15m)(
                          s.flow.flow_imb_1h);
                      b(s.spread_bps)(s.vwap.vwap_session)(s.vwap.vwap_daily)(s.vwap.vwap_near);
                      b(s.rsi14_1m)(s.rsi14_5m)(s.rsi14_15m)(s.rsi14_30m);
                      b(s.kyle.kyle_lambda)(s.kyle.kyle_lambda_zscore)(s.kyle.kyle_r_squared);
                      b(s.bipower.bipower_jump_ratio)(s.bipower.bipower_continuous_vol)(s.bipower.bipower_jump_vol)(
                          s.bipower.bipower_jump_detected)(s.bipower.bipower_jump_zscore);
                      b(s.hawkes.hawkes_intensity)(s.hawkes.hawkes_branching)(s.hawkes.hawkes_intensity_zscore)(
                          s.hawkes.hawkes_cascade);
                      b(s.entropy.entropy_normalized)(s.entropy.entropy_roc);
                      b(s.resilience.resilience_speed)(s.resilience.resilience_ratio)(s.resilience.resilience_zscore);
                  });
}

// Binds 27 values: 6 for the time, coin, direction and setup, 9 for the states, and 12 for the
// figures behind them.
db::Result<void> write_signal(Database& db, const IndicatorSnapshot& s, std::string_view coin) {
    return insert(db,
                  "INSERT INTO signal VALUES (\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,\n"
                  "    ?, ?, ?, ?, ?, ?, ?\n"
                  ")",
                  [&](Binder& b) {
                      const auto& setup = s.setup();
                      // Without a setup the row is still written, with "none" for pattern and
                      // confidence and 0 amplifiers.
                      b(s.timestamp)(coin)(text(s.signal_direction()))(pattern_text(s))(
                          setup ? setups::text(setup->confidence) : std::string_view("none"))(
                          setup ? static_cast<std::int32_t>(setup->amplifiers) : std::int32_t{0});
                      b(setups::text(s.flow_state()))(setups::text(s.book_state()))(
                          setups::text(s.smart_money_state()))(setups::text(s.cdm_state()))(
                          setups::text(s.rsi_state()))(setups::text(s.amro_state()))(setups::text(s.vpin_state()))(
                          s.sweep_state())(setups::text(s.trend_filter()));
                      b(s.sig_strength)(s.sig_velocity)(s.cdm_momentum_raw())(s.cdm_momentum_zscore())(
                          s.vpin_directional_raw())(s.flow_imb_30s_raw())(s.flow_imb_5m_raw())(s.signal_spread_bps())(
                          s.price_vs_daily_vwap())(s.rsi_composite_long())(s.rsi_composite_short())(
                          s.flow_horizon_diverging());
                  });
}

// Binds 14 values that put price, position, equity and signal side by side in one row.
db::Result<void> write_heartbeat(Database& db, const IndicatorSnapshot& s, std::string_view coin) {
    return insert(db, "INSERT INTO heartbeat VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", [&](Binder& b) {
        b(s.timestamp)(coin)(s.price)(s.position_state)(text(s.position_direction))(s.favorable_bps)(s.current_stop)(
            s.equity)(text(s.signal_direction()))(pattern_text(s))(processors::text_form(s.vol_regime))(s.spread_bps)(
            s.event_rate)(s.warmed_up);
    });
}

namespace {

// A failure is logged and goes no further: the row is lost, nothing is retried, and the loop keeps
// running.
void warn_on_failure(const db::Result<void>& r, std::string_view message) {
    if (!r) platform::log::warn(kLogTarget, message, {platform::log::field("error", r.error().what())});
}

void write_event(Database& db, const TelemetryEvent& event) {
    // An event that is neither an order nor a trade is passed over without a log line.
    if (const auto* order = event.order()) warn_on_failure(write_order(db, *order), "failed to write order telemetry");
    else if (const auto* trade = event.trade()) warn_on_failure(write_trade(db, *trade), "failed to write trade");
}

// Writes the snapshot's three rows when it changed since the last tick and has a time.
void snapshot_step(Database& db, rt::WatchReceiver<IndicatorSnapshot>& snapshots, const std::string& coin) {
    // Once the watch channel is closed no more snapshots are written, not even one still unseen,
    // while the loop goes on serving telemetry events.
    if (snapshots.is_closed() || !snapshots.has_changed()) return;
    // Marks the value as seen and copies it, so that the engine can publish again during the three
    // database writes. If five snapshots arrive between two ticks, only the fifth is stored.
    const IndicatorSnapshot copy = *snapshots.borrow_and_update();  // read lock released here
    // The value has already been marked as seen, so a snapshot without a time is not looked at
    // again on the next tick.
    if (copy.timestamp == 0) return;
    // The three inserts are independent and take the database lock separately; if one fails, the
    // others are still tried and their rows stay.
    warn_on_failure(write_indicators(db, copy, coin), "failed to write indicators");
    warn_on_failure(write_signal(db, copy, coin), "failed to write signal");
    warn_on_failure(write_heartbeat(db, copy, coin), "failed to write heartbeat");
}

// The loop: the telemetry channel first, then the tick; ends when the channel is closed and empty.
template <class Ticks>
rt::Task<void> run(std::shared_ptr<Database> db, rt::Receiver<TelemetryEvent> telemetry_rx,
                   rt::WatchReceiver<IndicatorSnapshot> snapshots, std::string coin, Ticks ticks) {
    for (;;) {
        // Telemetry is listed first and wins when both are ready, so a burst of events is written
        // before the next snapshot.
        auto ready = co_await rt::select_biased(telemetry_rx, ticks);
        if (ready.index() == 0) {
            auto& event = std::get<0>(ready);
            // An empty result means the channel is closed and drained. The task then ends without
            // a last look at the snapshots.
            if (!event) break;
            write_event(*db, *event);
        } else {
            snapshot_step(*db, snapshots, coin);
        }
    }
}

}  // namespace

// Arguments are taken by value and moved on, so the coroutine itself holds them while it is
// suspended; its shared pointer keeps the database alive until the loop ends. Snapshots are looked
// at once a second.
rt::Task<void> telemetry_writer_task(std::shared_ptr<Database> db, rt::Receiver<TelemetryEvent> telemetry_rx,
                                     rt::WatchReceiver<IndicatorSnapshot> snapshots, std::string coin) {
    co_await run(std::move(db), std::move(telemetry_rx), std::move(snapshots), std::move(coin),
                 rt::interval(std::chrono::seconds(1)));
}

// Runs the same loop, but the caller decides when a snapshot is due by sending a Tick.
rt::Task<void> telemetry_writer_task(std::shared_ptr<Database> db, rt::Receiver<TelemetryEvent> telemetry_rx,
                                     rt::WatchReceiver<IndicatorSnapshot> snapshots, std::string coin,
                                     rt::Receiver<Tick> ticks) {
    co_await run(std::move(db), std::move(telemetry_rx), std::move(snapshots), std::move(coin), std::move(ticks));
}

}  // namespace velmora_app::telemetry_writer
