/*
 * Builds the starting snapshot by overriding a few processor outputs; members not assigned here
 * keep their declared initial values.
 */
#include "core/telemetry/snapshot.hpp"

namespace kelvane::telemetry {

IndicatorSnapshot IndicatorSnapshot::initial() {
    IndicatorSnapshot s;
    s.amro = processors::AmroOutputs{0.0, 0.0, 0.0, 0.0, false};
    s.volatility.vol_percentile = 0.0;
    s.volatility.vol_regime = processors::VolRegime::Low;
    s.flow = processors::FlowImbalanceOutputs{0.0, 0.0, 0.0, 0.0, 0.0};
    return s;
}

}  // namespace kelvane::telemetry
