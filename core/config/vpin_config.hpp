// Settings of the VPIN processor.
#pragma once

#include <cstdint>

namespace kelvane::config {

struct VpinConfig {
    double bucket_volume = 0.1;                   // initial bucket size, coin units; adapts within [0.1×, 10×]
    double percentile_level = 0.8;                // percentile whose crossing (either way) is reported
    std::uint64_t percentile_window_secs = 1800;  // time window of the percentile rank
    friend bool operator==(const VpinConfig&, const VpinConfig&) = default;
};

}  // namespace kelvane::config
