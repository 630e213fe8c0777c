// The engine's whole published state: every processor's outputs, the setup evaluation, the
// position and the equity. The engine rebuilds it and replaces the value of its snapshot watch
// whenever it publishes; the application reads the latest value once a second (database rows)
// and on the page's poll (the live view).
//
//   auto [tx, rx] = platform::rt::watch(IndicatorSnapshot::initial());
//   snapshot.amro.amro_value; snapshot.signal_direction(); snapshot.sweep_state();
//
// Processor groups are the processors' own output records, copied whole; the names the stored
// rows use for the evaluation's values (signal_direction, cdm_momentum_raw, price_vs_daily_vwap…)
// are the accessors below. Building one allocates only the copy of the setup's reason text.
#pragma once

#include "core/delta/direction.hpp"
#include "core/engine/setups/evaluator.hpp"
#include "core/engine/setups/types.hpp"
#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/funding_oi.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/sweep.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::telemetry {

// The position's state as the snapshot names it.
inline constexpr std::string_view kNoPosition = "no_position";
inline constexpr std::string_view kEntering = "entering";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kExiting = "exiting";

struct IndicatorSnapshot {
    std::uint64_t timestamp = 0;  // µs of the event that published it; 0 before the first
    double price = 0.0;           // the last trade price

    engine::setups::SetupEvaluation evaluation;  // the evaluator's result, copied whole

    processors::HawkesOutputs hawkes;
    processors::SweepOutputs sweep;
    processors::AmroOutputs amro;
    processors::CdmOutputs cdm;
    processors::BipowerOutputs bipower;
    processors::VolatilityOutputs volatility;
    processors::VwapOutputs vwap;
    processors::FundingOiOutputs funding;
    processors::VpinOutputs vpin;
    processors::ObiOutputs obi;
    processors::WalletFlowOutputs wallet_flow;
    processors::FlowImbalanceOutputs flow;  // the five buy shares

    // Best bid and offer.
    double spread_bps = 0.0;
    double bid = 0.0;
    double ask = 0.0;
    double mid = 0.0;

    double rsi14_1m = 50.0;
    double rsi14_5m = 50.0;
    double rsi14_15m = 50.0;
    double rsi14_30m = 50.0;

    processors::KyleLambdaOutputs kyle;
    processors::EntropyOutputs entropy;
    processors::ResilienceOutputs resilience;

    // Position.
    std::string_view position_state = kNoPosition;
    delta::Direction position_direction = delta::Direction::Flat;
    double favorable_bps = 0.0;
    double current_stop = 0.0;
    // The volatility regime again, copied at the same moment as `volatility.vol_regime`; the
    // heartbeat row reads this copy.
    processors::VolRegime vol_regime = processors::VolRegime::Low;

    // Account and scoring.
    double equity = 0.0;
    double sig_strength = 0.0;
    double sig_velocity = 0.0;
    std::uint32_t event_rate = 0;  // trades since the last once-a-second evaluation
    bool warmed_up = false;

    // The value of the watch from the engine's creation until its first publication: neutral
    // states, RSI at 50, and (unlike the processors' own start values) AMRO, the volatility
    // percentile and the five flow shares at 0, the regime Low.
    static IndicatorSnapshot initial();

    // The stored rows' names for the evaluation's values.
    const std::optional<engine::setups::Setup>& setup() const { return evaluation.setup; }
    delta::Direction signal_direction() const { return evaluation.direction; }
    engine::setups::TrendFilter trend_filter() const { return evaluation.trend_filter; }
    engine::setups::FlowState flow_state() const { return evaluation.inputs.flow_state; }
    engine::setups::BookState book_state() const { return evaluation.inputs.book_state; }
    engine::setups::SmartMoneyState smart_money_state() const { return evaluation.inputs.smart_money_state; }
    engine::setups::CdmState cdm_state() const { return evaluation.inputs.cdm_state; }
    engine::setups::RsiState rsi_state() const { return evaluation.inputs.rsi_state; }
    engine::setups::AmroState amro_state() const { return evaluation.inputs.amro_state; }
    engine::setups::VpinState vpin_state() const { return evaluation.inputs.vpin_state; }
    // "active_long", "active_short", "active_flat" or "inactive".
    std::string_view sweep_state() const { return engine::setups::sweep_state_text(evaluation.inputs); }
    double cdm_momentum_raw() const { return evaluation.inputs.cdm_momentum; }
    double cdm_momentum_zscore() const { return evaluation.inputs.cdm_momentum_zscore; }
    double vpin_directional_raw() const { return evaluation.inputs.vpin_directional; }
    double flow_imb_30s_raw() const { return evaluation.inputs.flow_imb_30s; }
    double flow_imb_5m_raw() const { return evaluation.inputs.flow_imb_5m; }
    double signal_spread_bps() const { return evaluation.inputs.spread_bps; }
    double price_vs_daily_vwap() const { return evaluation.inputs.vwap_gap; }
    std::uint8_t rsi_composite_long() const { return evaluation.inputs.rsi_oversold_count; }
    std::uint8_t rsi_composite_short() const { return evaluation.inputs.rsi_overbought_count; }
    bool flow_horizon_diverging() const { return evaluation.inputs.flow_horizon_diverging; }
};

}  // namespace kelvane::telemetry
