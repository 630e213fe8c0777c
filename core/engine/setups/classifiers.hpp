// The RSI classification of the setup evaluation: the one-minute RSI decides the state and how
// deep it is; the higher intervals (5m, 15m, 30m) that agree add to the count.
//
//   auto rsi = classify_rsi(28.0, 33.0, 40.0, 31.0, config);  // Oversold, score 4
#pragma once

#include "core/config/setup_config.hpp"
#include "core/engine/setups/types.hpp"

#include <cstdint>

namespace kelvane::engine::setups {

struct RsiClassification {
    RsiState state = RsiState::Neutral;
    std::uint8_t score = 0;            // the count of the state's side, 0 when neutral
    std::uint8_t oversold_count = 0;   // level of the 1m RSI (1 to 3) + higher intervals below the soft level
    std::uint8_t overbought_count = 0;  // the same above the soft overbought level
    friend bool operator==(const RsiClassification&, const RsiClassification&) = default;
};

RsiClassification classify_rsi(double rsi_1m, double rsi_5m, double rsi_15m, double rsi_30m,
                               const config::SetupConfig& config);

}  // namespace kelvane::engine::setups
