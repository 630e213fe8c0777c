/*
 * Pins what IndicatorSnapshot::initial() returns, reading plain fields, nested indicator parts and
 * accessor methods alike. A change to a start value in the snapshot has to be made here too.
 */
#include "core/telemetry/snapshot.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::telemetry::IndicatorSnapshot;

// The value the page and the writer see before the engine's first publication.
TEST(IndicatorSnapshot, InitialValues) {
    const IndicatorSnapshot s = IndicatorSnapshot::initial();
    EXPECT_EQ(s.timestamp, 0u);
    EXPECT_EQ(s.position_state, "no_position");
    EXPECT_EQ(s.position_direction, kelvane::delta::Direction::Flat);
    EXPECT_EQ(s.signal_direction(), kelvane::delta::Direction::Flat);
    EXPECT_FALSE(s.setup().has_value());
    EXPECT_EQ(kelvane::engine::setups::text(s.trend_filter()), "ranging");
    EXPECT_EQ(s.sweep_state(), "inactive");
    // The raw flow shares start at an even 0.5, while the flow fields checked below start at 0, so
    // neither can stand in for the other.
    EXPECT_EQ(s.flow_imb_30s_raw(), 0.5);
    EXPECT_EQ(s.flow_imb_5m_raw(), 0.5);
    for (double rsi : {s.rsi14_1m, s.rsi14_5m, s.rsi14_15m, s.rsi14_30m}) EXPECT_EQ(rsi, 50.0);
    // Unlike the processors' own start values: AMRO, the volatility percentile and the flow shares at 0.
    for (double v : {s.amro.amro_value, s.amro.amro_upper_thresh, s.amro.amro_lower_thresh, s.volatility.vol_percentile,
                     s.flow.flow_imb_30s, s.flow.flow_imb_1m, s.flow.flow_imb_5m, s.flow.flow_imb_15m, s.flow.flow_imb_1h})
        EXPECT_EQ(v, 0.0);
    // The regime is held both in the volatility part and at the top level, and the two must start
    // equal.
    EXPECT_EQ(s.volatility.vol_regime, kelvane::processors::VolRegime::Low);
    EXPECT_EQ(s.vol_regime, kelvane::processors::VolRegime::Low);
    // EXPECT_EQ compares doubles exactly, so a start value that differs in the last bit fails.
    EXPECT_EQ(s.entropy.entropy_value, 1.791759469228055);
    EXPECT_EQ(s.entropy.entropy_normalized, 1.0);
    EXPECT_EQ(s.resilience.resilience_speed, 20.0);
    EXPECT_EQ(s.resilience.resilience_ratio, 0.5);
    EXPECT_EQ(s.funding.funding_oi_regime, kelvane::processors::OiRegime::Neutral);
    EXPECT_EQ(s.funding.funding_leverage_regime, kelvane::processors::LeverageRegime::Neutral);
    EXPECT_EQ(s.sweep.sweep_kind, kelvane::processors::SweepKind::NoSweep);
    // Readers can tell these placeholder values from computed ones by this flag.
    EXPECT_FALSE(s.warmed_up);
}

}  // namespace
