// Settings of the cumulative-delta (CDM) processor.
#pragma once

#include <cstdint>

namespace kelvane::config {

struct CdmConfig {
    double window_volume = 0.1;                // coin units per CDM window
    std::uint64_t momentum_lookback = 5;       // windows between the two values whose difference is the momentum
    std::uint32_t divergence_hold_windows = 6;  // windows a detected divergence stays active
    friend bool operator==(const CdmConfig&, const CdmConfig&) = default;
};

}  // namespace kelvane::config
