#include "core/processors/flow_imbalance.hpp"

#include "core/primitives/decay.hpp"

#include <cmath>

namespace kelvane::processors {

FlowImbalanceProcessor::FlowImbalanceProcessor() {
    for (std::size_t i = 0; i < horizons_.size(); ++i) horizons_[i].half_life_us = kHalfLivesUs[i];
}

bool FlowImbalanceProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    // A size that is not a finite non-negative number would poison the decayed sums for good.
    if (!std::isfinite(trade.size) || trade.size < 0.0) return false;
    static constexpr std::array<double FlowImbalanceOutputs::*, 5> kShares{
        &FlowImbalanceOutputs::flow_imb_30s, &FlowImbalanceOutputs::flow_imb_1m, &FlowImbalanceOutputs::flow_imb_5m,
        &FlowImbalanceOutputs::flow_imb_15m, &FlowImbalanceOutputs::flow_imb_1h};
    for (std::size_t i = 0; i < horizons_.size(); ++i) {
        Horizon& h = horizons_[i];
        if (h.last_time != 0) {
            const double k = primitives::decay_factor(primitives::elapsed_us(trade.timestamp, h.last_time), h.half_life_us);
            h.buy *= k;
            h.sell *= k;
        }
        h.last_time = trade.timestamp;
        (trade.side == events::Side::B ? h.buy : h.sell) += trade.size;
        outputs_.*kShares[i] = h.buy / (h.buy + h.sell + 1e-10);
    }
    for (std::size_t i = 0; i < horizons_.size(); ++i) {
        if (std::abs(outputs_.*kShares[i] - horizons_[i].reported_share) > kReportStep) {
            horizons_[i].reported_share = outputs_.*kShares[i];
            return true;
        }
    }
    return false;
}

}  // namespace kelvane::processors
