// Time-decayed buy share of the traded volume over five horizons (30 s, 1 min, 5 min, 15 min, 1 h).
//
// Each horizon keeps the buy and sell volume decayed with its own half-life; its output is the
// buy share buy / (buy + sell + 1e-10), 0.5 before the first trade. The oscillator and the sweep
// processor read the shares later in the same trade path, so this processor runs early in it.
//
//   flow.on_trade(trade);  amro.on_trade(trade, volatility.outputs(), flow.outputs());  // reads flow_imb_1m
//
// `on_trade` reports whether one horizon's share moved more than 0.05 away from the share it
// last reported (the engine does not act on it). Times are the trades' own; a trade older than
// the previous one decays nothing. Trades whose size is negative or not finite are ignored.
#pragma once

#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"

#include <array>
#include <cstdint>

namespace kelvane::processors {

// The decayed buy share of each horizon, in horizon order.
struct FlowImbalanceOutputs {
    double flow_imb_30s = 0.5;
    double flow_imb_1m = 0.5;
    double flow_imb_5m = 0.5;
    double flow_imb_15m = 0.5;
    double flow_imb_1h = 0.5;

    friend bool operator==(const FlowImbalanceOutputs&, const FlowImbalanceOutputs&) = default;
};

class FlowImbalanceProcessor {
public:
    struct Horizon {
        double buy = 0.0;   // decayed buy volume
        double sell = 0.0;  // decayed sell volume
        double half_life_us = 0.0;
        std::uint64_t last_time = 0;  // 0: no trade yet
        double reported_share = 0.5;
    };

    static constexpr std::array<double, 5> kHalfLivesUs{30'000'000.0, 60'000'000.0, 300'000'000.0,
                                                        900'000'000.0, 3'600'000'000.0};
    // Least move of a share away from its last reported value that counts as a change.
    static constexpr double kReportStep = 0.05;

    FlowImbalanceProcessor();

    bool on_trade(const events::ExternalEvent::Trade& trade);

    const std::array<Horizon, 5>& horizons() const { return horizons_; }

    const FlowImbalanceOutputs& outputs() const { return outputs_; }

private:
    std::array<Horizon, 5> horizons_;
    FlowImbalanceOutputs outputs_;
};

static_assert(OnTrade<FlowImbalanceProcessor>);

}  // namespace kelvane::processors
