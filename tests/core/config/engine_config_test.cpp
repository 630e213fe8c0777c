/*
 * Pins the numbers an engine configuration is built with when the leverage is its only input. One
 * test holds the whole set of defaults at leverage 40, one follows the three leverage-derived
 * distances through other leverages, and one compares two of those distances with a JSON table on
 * disk. The tests share no state: each builds its own configurations and compares doubles exactly,
 * so a change to a default or to a distance formula has to be made here too, and for the stop and
 * take-profit in the table as well.
 */
#include "core/config/engine_config.hpp"

#include "exchange/json/value.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using kelvane::config::EngineConfig;

// Every default of one run's configuration, in the record's order.
TEST(EngineConfig, Defaults) {
    // The leverage decides four of the expected values below: max_leverage itself, stop_bps = 1000
    // / 40 = 25, tp_bps = 3200 / 40 = 80 and trend_stop_bps = 2200 / 40 = 55. Another leverage
    // here would need those rows changed.
    const EngineConfig c(40.0);
    struct Case {
        // Used only as the failure message, since a mismatch in the shared loop would otherwise
        // not tell which field it came from.
        const char* name;
        double got;
        double want;
    };
    // Integer fields are cast to double and flags mapped to 1.0 or 0.0 so that one row type fits
    // them all. The casts lose nothing at these magnitudes: the largest expected count,
    // 120'000'000, is far below 2^53, up to which a double holds every integer.
    const Case cases[] = {
        {"maker_fee", c.maker_fee, 0.000144},
        {"taker_fee", c.taker_fee, 0.000432},
        {"equity_fraction", c.equity_fraction, 0.98},
        {"max_leverage", c.max_leverage, 40.0},
        {"min_signal_hold_us", static_cast<double>(c.min_signal_hold_us), 5'000'000},
        {"max_entry_velocity_bps", c.max_entry_velocity_bps, 0.4},
        {"exit_cooldown_us", static_cast<double>(c.exit_cooldown_us), 30'000'000},
        {"reversal_cooldown_us", static_cast<double>(c.reversal_cooldown_us), 120'000'000},
        {"wallet_flow.smart_money_min_avg_notional", c.wallet_flow.smart_money_min_avg_notional, 50'000.0},
        {"wallet_flow.retail_max_avg_notional", c.wallet_flow.retail_max_avg_notional, 5'000.0},
        {"wallet_flow.whale_trade_notional", c.wallet_flow.whale_trade_notional, 50'000.0},
        {"wallet_flow.whale_active_rate", c.wallet_flow.whale_active_rate, 0.1},
        {"setup.cdm_flip_max_jump", c.setup.cdm_flip_max_jump, 1.5},
        {"setup.cdm_momentum_threshold", c.setup.cdm_momentum_threshold, 0.45},
        {"setup.cdm_recovery_z", c.setup.cdm_recovery_z, 1.0},
        {"setup.trend_flow_down", c.setup.trend_flow_down, 0.44},
        {"setup.trend_flow_up", c.setup.trend_flow_up, 0.56},
        {"setup.trend_flow_down_exit", c.setup.trend_flow_down_exit, 0.52},
        {"setup.trend_flow_up_exit", c.setup.trend_flow_up_exit, 0.48},
        {"setup.vpin_directional_threshold", c.setup.vpin_directional_threshold, 0.3},
        {"setup.whale_rate_threshold", c.setup.whale_rate_threshold, 0.1},
        {"setup.flow_enter", c.setup.flow_enter, 0.72},
        {"setup.flow_heavy", c.setup.flow_heavy, 0.82},
        {"setup.flow_exit", c.setup.flow_exit, 0.68},
        {"setup.trend_velocity_up_exit", c.setup.trend_velocity_up_exit, -0.3},
        {"setup.trend_velocity_down_exit", c.setup.trend_velocity_down_exit, 0.3},
        {"setup.cdm_divergence_min_z", c.setup.cdm_divergence_min_z, 0.5},
        {"setup.obi_velocity_threshold", c.setup.obi_velocity_threshold, 0.007},
        {"setup.trend_flow_half_life_secs", c.setup.trend_flow_half_life_secs, 60.0},
        {"setup.trend_velocity_threshold", c.setup.trend_velocity_threshold, 0.15},
        {"setup.trend_velocity_half_life_secs", c.setup.trend_velocity_half_life_secs, 120.0},
        {"setup.rsi_extreme_overbought", c.setup.rsi_extreme_overbought, 75.0},
        {"setup.rsi_overbought", c.setup.rsi_overbought, 70.0},
        {"setup.rsi_overbought_soft", c.setup.rsi_overbought_soft, 65.0},
        {"setup.rsi_extreme_oversold", c.setup.rsi_extreme_oversold, 25.0},
        {"setup.rsi_oversold", c.setup.rsi_oversold, 30.0},
        {"setup.rsi_oversold_soft", c.setup.rsi_oversold_soft, 35.0},
        {"setup.trend_min_dwell_secs", c.setup.trend_min_dwell_secs, 30.0},
        {"setup.trend_reversal_bps", c.setup.trend_reversal_bps, 80.0},
        {"setup.max_spread_bps", c.setup.max_spread_bps, 5.0},
        {"setup.trend_change_cooldown_secs", c.setup.trend_change_cooldown_secs, 60.0},
        {"setup.price_history_len", static_cast<double>(c.setup.price_history_len), 14'400},
        {"setup.trend_price_move_bps", c.setup.trend_price_move_bps, 40.0},
        {"setup.trend_price_flow_min", c.setup.trend_price_flow_min, 0.45},
        {"cdm.window_volume", c.cdm.window_volume, 0.1},
        {"cdm.momentum_lookback", static_cast<double>(c.cdm.momentum_lookback), 5},
        {"cdm.divergence_hold_windows", static_cast<double>(c.cdm.divergence_hold_windows), 6},
        {"vpin.bucket_volume", c.vpin.bucket_volume, 0.1},
        {"vpin.percentile_level", c.vpin.percentile_level, 0.8},
        {"vpin.percentile_window_secs", static_cast<double>(c.vpin.percentile_window_secs), 1800},
        {"obi_ema_span", c.obi_ema_span, 100.0},
        {"stop_bps", c.stop_bps, 25.0},
        {"tp_bps", c.tp_bps, 80.0},
        {"trail_activation_bps", c.trail_activation_bps, 10.0},
        {"trail_distance_bps", c.trail_distance_bps, 10.0},
        {"trail_tighten_bps", c.trail_tighten_bps, 50.0},
        {"tight_trail_distance_bps", c.tight_trail_distance_bps, 5.0},
        {"strength_half_life_secs", c.strength_half_life_secs, 3.0},
        {"velocity_tighten_threshold", c.velocity_tighten_threshold, 0.3},
        {"velocity_trail_distance_bps", c.velocity_trail_distance_bps, 8.0},
        {"velocity_exit_threshold", c.velocity_exit_threshold, 0.5},
        {"strength_exit_floor", c.strength_exit_floor, 4.0},
        {"losing_exit_min_secs", c.losing_exit_min_secs, 60.0},
        {"losing_exit_max_bps", c.losing_exit_max_bps, 0.0},
        {"velocity_exit_min_secs", c.velocity_exit_min_secs, 180.0},
        {"trend_stop_bps", c.trend_stop_bps, 55.0},
        {"bracket_reprice_interval_ms", static_cast<double>(c.bracket_reprice_interval_ms), 500},
        {"velocity_exits_enabled", c.velocity_exits_enabled ? 1.0 : 0.0, 0.0},
        {"exchange_brackets_enabled", c.exchange_brackets_enabled ? 1.0 : 0.0, 0.0},
    };
    // Exact comparison works because a default and its expected value written as the same decimal
    // give the same double. EXPECT rather than ASSERT lets the loop go on, so one run names every
    // field that differs.
    for (const auto& row : cases) EXPECT_EQ(row.got, row.want) << row.name;
}

// The three distances are plain divisions of the leverage: no rounding, no bound.
TEST(EngineConfig, DistancesFromLeverage) {
    // One leverage and the three distances, in basis points, expected from it.
    struct Case {
        double leverage, stop, tp, trend_stop;
    };
    // The rows are chosen to expose different mistakes. Leverage 50 divides evenly (1000 / 50 =
    // 20, 3200 / 50 = 64, 2200 / 50 = 44). Leverage 3 does not, so a rounded distance would fail
    // there. Leverage 0.5 gives 2000, 6400 and 4400, so a cap on the distance or a leverage floor
    // of 1 would show.
    const Case cases[] = {
        {40.0, 25.0, 80.0, 55.0},
        {50.0, 20.0, 64.0, 44.0},
        {3.0, 1000.0 / 3.0, 3200.0 / 3.0, 2200.0 / 3.0},
        {0.5, 2000.0, 6400.0, 4400.0},
    };
    for (const auto& c : cases) {
        const EngineConfig config(c.leverage);
        EXPECT_EQ(config.max_leverage, c.leverage);
        // No tolerance is allowed, so the order of operations matters: a formula equal on paper,
        // such as 25 * (40 / leverage), rounds twice and may differ from 1000 / leverage in the
        // last bit.
        EXPECT_EQ(config.stop_bps, c.stop) << c.leverage;
        EXPECT_EQ(config.tp_bps, c.tp) << c.leverage;
        EXPECT_EQ(config.trend_stop_bps, c.trend_stop) << c.leverage;
    }
}

// The engine controls preview the stop and take-profit distances of a leverage from the table
// beside this file, and the page's tests check the preview against the same table: these are the
// distances an engine start with that leverage really uses.
TEST(EngineConfig, DistancesMatchThePagePreviewTable) {
    // The directory macro has to be supplied by the build, as nothing here defines it.
    const auto path = std::filesystem::path(VELMORA_CONFIG_TEST_DIR) / "leverage_exit_distances.json";
    std::ifstream file(path);
    // Stops here with the path in the message; otherwise a missing file would only show up later
    // as a parse problem on empty text.
    ASSERT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    auto table = quandrel::json::Value::parse(text.str());
    // Has to come before the first use of the parsed value, which exists only if parsing
    // succeeded.
    ASSERT_TRUE(table.ok()) << table.error().to_string();
    // Guards the loop below, which would pass without checking anything on an empty array. Adding
    // or removing a table row means changing this count.
    ASSERT_EQ(table->as_array().size(), 4u);
    for (const auto& row : table->as_array()) {
        // Lookups are used directly, so each row must carry leverage, stop_bps and tp_bps as
        // numbers.
        const double leverage = row.find("leverage")->as_number().as_double();
        const EngineConfig config(leverage);
        // Also exact, so the table must store enough digits to read back as the same double: a row
        // for leverage 3 would need 333.3333333333333, not 333.33. The trend stop is not compared
        // here; the test above covers it.
        EXPECT_EQ(config.stop_bps, row.find("stop_bps")->as_number().as_double()) << leverage;
        EXPECT_EQ(config.tp_bps, row.find("tp_bps")->as_number().as_double()) << leverage;
    }
}

}  // namespace
