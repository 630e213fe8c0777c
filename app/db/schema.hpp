// The database file's format: the six tables, created in this order.
#pragma once

#include <array>

namespace velmora_app::db {

// IF NOT EXISTS leaves a table that is already in the file as it is, so editing a column here
// changes new files and not existing ones. Every column is NOT NULL without a DEFAULT: an insert
// has to supply a value for each of them, also for an indicator that has nothing to report yet. No
// key is declared, so two rows with the same timestamp and coin are both kept.
inline constexpr const char* kCreateIndicators = R"(CREATE TABLE IF NOT EXISTS indicators (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    amro_value DOUBLE NOT NULL,
    amro_upper_thresh DOUBLE NOT NULL,
    amro_lower_thresh DOUBLE NOT NULL,
    cdm_normalized DOUBLE NOT NULL,
    cdm_momentum DOUBLE NOT NULL,
    cdm_divergence BOOLEAN NOT NULL,
    vpin_rolling DOUBLE NOT NULL,
    vpin_directional DOUBLE NOT NULL,
    vpin_percentile DOUBLE NOT NULL,
    obi_weighted_imbalance DOUBLE NOT NULL,
    obi_velocity DOUBLE NOT NULL,
    obi_size_count_div DOUBLE NOT NULL,
    obi_microprice DOUBLE NOT NULL,
    obi_micro_dev_bps DOUBLE NOT NULL,
    obi_micro_zscore DOUBLE NOT NULL,
    wfi_smart_flow DOUBLE NOT NULL,
    wfi_retail_flow DOUBLE NOT NULL,
    wfi_whale_rate DOUBLE NOT NULL,
    sweep_active BOOLEAN NOT NULL,
    sweep_tradeable BOOLEAN NOT NULL,
    sweep_confidence DOUBLE NOT NULL,
    funding_zscore DOUBLE NOT NULL,
    funding_oi_delta DOUBLE NOT NULL,
    funding_oi_regime VARCHAR NOT NULL,
    funding_leverage_regime VARCHAR NOT NULL,
    funding_curvature DOUBLE NOT NULL,
    vol_1m DOUBLE NOT NULL,
    vol_1h DOUBLE NOT NULL,
    vol_regime VARCHAR NOT NULL,
    flow_imb_30s DOUBLE NOT NULL,
    flow_imb_1m DOUBLE NOT NULL,
    flow_imb_5m DOUBLE NOT NULL,
    flow_imb_15m DOUBLE NOT NULL,
    flow_imb_1h DOUBLE NOT NULL,
    spread_bps DOUBLE NOT NULL,
    vwap_session DOUBLE NOT NULL,
    vwap_daily DOUBLE NOT NULL,
    vwap_near BOOLEAN NOT NULL,
    rsi14_1m DOUBLE NOT NULL,
    rsi14_5m DOUBLE NOT NULL,
    rsi14_15m DOUBLE NOT NULL,
    rsi14_30m DOUBLE NOT NULL,
    kyle_lambda DOUBLE NOT NULL,
    kyle_lambda_zscore DOUBLE NOT NULL,
    kyle_r_squared DOUBLE NOT NULL,
    bipower_jump_ratio DOUBLE NOT NULL,
    bipower_continuous_vol DOUBLE NOT NULL,
    bipower_jump_vol DOUBLE NOT NULL,
    bipower_jump_detected BOOLEAN NOT NULL,
    bipower_jump_zscore DOUBLE NOT NULL,
    hawkes_intensity DOUBLE NOT NULL,
    hawkes_branching DOUBLE NOT NULL,
    hawkes_intensity_zscore DOUBLE NOT NULL,
    hawkes_cascade BOOLEAN NOT NULL,
    entropy_normalized DOUBLE NOT NULL,
    entropy_roc DOUBLE NOT NULL,
    resilience_speed DOUBLE NOT NULL,
    resilience_ratio DOUBLE NOT NULL,
    resilience_zscore DOUBLE NOT NULL
))";

// The state, pattern and confidence columns hold text, so they are read with Rows::text;
// `confidence` is a word here, while `sweep_confidence` in indicators is a DOUBLE. The INTEGER
// columns can be read with int32 or int64, but not with float64, which takes floating-point
// columns alone.
inline constexpr const char* kCreateSignal = R"(CREATE TABLE IF NOT EXISTS signal (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    direction VARCHAR NOT NULL,
    pattern VARCHAR NOT NULL,
    confidence VARCHAR NOT NULL,
    amplifiers INTEGER NOT NULL,
    flow_state VARCHAR NOT NULL,
    book_state VARCHAR NOT NULL,
    smart_money_state VARCHAR NOT NULL,
    cdm_state VARCHAR NOT NULL,
    rsi_state VARCHAR NOT NULL,
    amro_state VARCHAR NOT NULL,
    vpin_state VARCHAR NOT NULL,
    sweep_state VARCHAR NOT NULL,
    trend_filter VARCHAR NOT NULL,
    sig_strength DOUBLE NOT NULL,
    sig_velocity DOUBLE NOT NULL,
    cdm_momentum_raw DOUBLE NOT NULL,
    cdm_momentum_zscore DOUBLE NOT NULL,
    vpin_directional_raw DOUBLE NOT NULL,
    flow_imb_30s_raw DOUBLE NOT NULL,
    flow_imb_5m_raw DOUBLE NOT NULL,
    spread_bps DOUBLE NOT NULL,
    price_vs_daily_vwap DOUBLE NOT NULL,
    rsi_composite_long INTEGER NOT NULL,
    rsi_composite_short INTEGER NOT NULL,
    flow_horizon_diverging BOOLEAN NOT NULL
))";

// `event_rate` is an INTEGER and `warmed_up` a BOOLEAN among DOUBLE and VARCHAR columns. Rows
// checks the column type on each read, so changing a type here also means changing the reader that
// asks for it.
inline constexpr const char* kCreateHeartbeat = R"(CREATE TABLE IF NOT EXISTS heartbeat (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    position_state VARCHAR NOT NULL,
    direction VARCHAR NOT NULL,
    favorable_bps DOUBLE NOT NULL,
    current_stop DOUBLE NOT NULL,
    equity DOUBLE NOT NULL,
    signal_direction VARCHAR NOT NULL,
    setup VARCHAR NOT NULL,
    vol_regime VARCHAR NOT NULL,
    spread_bps DOUBLE NOT NULL,
    event_rate INTEGER NOT NULL,
    warmed_up BOOLEAN NOT NULL
))";

// One row per order event, not per order: `order_id` is not unique. The fill columns and `reason`
// are NOT NULL too, so an event without a fill still has to write some number and some text there.
inline constexpr const char* kCreateOrders = R"(CREATE TABLE IF NOT EXISTS orders (
    timestamp BIGINT NOT NULL,
    coin VARCHAR NOT NULL,
    event VARCHAR NOT NULL,
    order_id VARCHAR NOT NULL,
    side VARCHAR NOT NULL,
    price DOUBLE NOT NULL,
    size DOUBLE NOT NULL,
    order_type VARCHAR NOT NULL,
    fill_price DOUBLE NOT NULL,
    fill_size DOUBLE NOT NULL,
    reason VARCHAR NOT NULL,
    pattern VARCHAR NOT NULL,
    confidence VARCHAR NOT NULL
))";

// `setup_pattern` and `confidence` may be NULL, unlike the other columns of this table. Rows::text
// answers a NULL with an error, so these two need Rows::optional_text. There is no `timestamp`
// column; a query by time has to choose between `entry_time` and `exit_time`.
inline constexpr const char* kCreateTrades = R"(CREATE TABLE IF NOT EXISTS trades (
    entry_time BIGINT NOT NULL,
    exit_time BIGINT NOT NULL,
    direction VARCHAR NOT NULL,
    entry_price DOUBLE NOT NULL,
    exit_price DOUBLE NOT NULL,
    size_btc DOUBLE NOT NULL,
    notional DOUBLE NOT NULL,
    pnl DOUBLE NOT NULL,
    fees DOUBLE NOT NULL,
    exit_reason VARCHAR NOT NULL,
    setup_pattern VARCHAR,
    confidence VARCHAR,
    coin VARCHAR NOT NULL
))";

// The primary key allows one row per key and rules out a NULL key. A plain INSERT of a key that is
// already there fails with a constraint error, so changing a value takes an update or an upsert.
inline constexpr const char* kCreateAppKv = R"(CREATE TABLE IF NOT EXISTS app_kv (
    key VARCHAR PRIMARY KEY,
    value VARCHAR NOT NULL
))";

// The size is written out: a seventh entry without raising it does not compile, but a removed
// entry leaves a null pointer at the end, which would then be handed on as SQL. Change both
// together.
inline constexpr std::array<const char*, 6> kTableDefinitions = {
    kCreateIndicators, kCreateSignal, kCreateHeartbeat, kCreateOrders, kCreateTrades, kCreateAppKv,
};

}  // namespace velmora_app::db
