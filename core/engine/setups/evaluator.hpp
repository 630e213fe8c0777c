// The setup evaluator: turns the signal processors' outputs into a few discrete states, the
// structural trend filter of the coin and, at most once per evaluation, a named reversal setup
// with a direction and a confidence.
//
// The engine calls `update` on its once-a-second evaluations when a processor reported a change
// since the previous one, handing it read access to the processors' current outputs; between
// updates the result stays as it is and may be read at any time (the strategy for entries and
// exits, the snapshot copies `result()` whole).
//
//   SetupEvaluator evaluator(config.setup);
//   evaluator.update(SetupReadings{obi.outputs(), vwap.outputs(), ..., last_price, now, velocity, spread});
//   if (const auto& setup = evaluator.setup()) strategy_sees(setup->direction, setup->pattern);
//
// Times are µs since the Unix epoch; the configuration's `_secs` durations are converted to µs.
// Only the engine's task uses it. The price history is allocated once, at construction; an update
// allocates only the reason text of a setup it finds.
#pragma once

#include "core/config/setup_config.hpp"
#include "core/engine/setups/types.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/processors/amro.hpp"
#include "core/processors/cdm.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/sweep.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/vwap.hpp"
#include "core/processors/wallet_flow.hpp"

#include <cstdint>
#include <optional>

namespace kelvane::engine::setups {

// What one update reads: the processors' current outputs and the engine's own values, in the
// order the engine hands them over.
struct SetupReadings {
    const processors::ObiOutputs& obi;
    const processors::VwapOutputs& vwap;
    const processors::AmroOutputs& amro;
    const processors::CdmOutputs& cdm;
    const processors::VpinOutputs& vpin;
    const processors::SweepOutputs& sweep;
    const processors::WalletFlowOutputs& wallet_flow;
    double rsi_1m = 50.0;
    double rsi_5m = 50.0;
    double rsi_15m = 50.0;
    double rsi_30m = 50.0;
    const processors::VolatilityOutputs& volatility;
    const processors::FlowImbalanceOutputs& flow;
    double last_price = 0.0;
    std::uint64_t now = 0;          // the tick time, µs
    double price_velocity_bps = 0.0;  // bps per second
    double spread_bps = 0.0;          // 0 without a best bid and offer
};

// The evaluator's result as others read it (the snapshot copies it whole).
struct SetupEvaluation {
    std::optional<Setup> setup;
    SetupInputs inputs;
    std::uint64_t updated_at = 0;
    TrendFilter trend_filter = TrendFilter::Ranging;
    Direction direction = Direction::Flat;  // the setup's direction, Flat without one

    friend bool operator==(const SetupEvaluation&, const SetupEvaluation&) = default;
};

class SetupEvaluator {
public:
    // The price trend rule's short leg compares the newest price with the one this many entries
    // before it (about an hour of once-a-second updates).
    static constexpr std::size_t kShortLegOffset = 3'599;

    explicit SetupEvaluator(const config::SetupConfig& config);

    void update(const SetupReadings& readings);

    const SetupEvaluation& result() const { return result_; }
    const std::optional<Setup>& setup() const { return result_.setup; }
    const SetupInputs& inputs() const { return result_.inputs; }
    TrendFilter trend_filter() const { return result_.trend_filter; }
    Direction direction() const { return result_.direction; }
    std::uint64_t updated_at() const { return result_.updated_at; }

    // Internal state, for the tests and the snapshot's diagnostics.
    double flow_ema() const { return flow_ema_; }
    double velocity_ema() const { return velocity_ema_; }
    double trend_extreme() const { return trend_extreme_; }
    std::uint64_t trend_changed_at() const { return trend_changed_at_; }
    TrendFilter previous_trend() const { return previous_trend_; }
    double last_cdm_z() const { return last_cdm_z_; }
    const primitives::RingBuffer<double>& prices() const { return prices_; }

private:
    void smooth(const SetupReadings& r);
    void update_trend(double price, std::uint64_t now);
    FlowState classify_flow(const processors::FlowImbalanceOutputs& flow);
    SmartMoneyState classify_smart_money(double smart_flow);
    CdmState classify_cdm(const processors::CdmOutputs& cdm);
    bool held_back_by_trend_change(Direction setup_direction, std::uint64_t now) const;

    config::SetupConfig config_;
    std::uint64_t trend_dwell_us_;
    std::uint64_t trend_cooldown_us_;
    primitives::RingBuffer<double> prices_;
    SetupEvaluation result_;
    TrendFilter trend_ = TrendFilter::Ranging;

    double flow_ema_ = 0.5;
    std::uint64_t flow_ema_at_ = 0;
    double velocity_ema_ = 0.0;
    std::uint64_t velocity_ema_at_ = 0;

    std::uint64_t trend_changed_at_ = 0;
    TrendFilter previous_trend_ = TrendFilter::Ranging;
    double trend_extreme_ = 0.0;

    bool flow_buy_latch_ = false;
    bool flow_sell_latch_ = false;
    bool smart_buy_latch_ = false;
    bool smart_sell_latch_ = false;

    double last_cdm_z_ = 0.0;
};

}  // namespace kelvane::engine::setups
