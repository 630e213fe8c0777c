/*
 * Turns wire names into candle intervals along two separate paths: from_str searches kWireNames,
 * while the JSON readers use a table of their own.
 */
#include "exchange/hypercore/types/candle_interval.hpp"

#include <fmt/format.h>

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

// The position in kWireNames is the enum value: "1h" is found at i = 5, which is OneHour.
Fallible<CandleInterval> CandleInterval::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (kWireNames[i] == text) return CandleInterval(static_cast<Value>(i));
    }
    return Fallible<CandleInterval>::failure(fmt::format("Invalid candle interval: {}", text));
}

namespace {
using CI = CandleInterval;
// Repeats the names of kWireNames, so a change to an interval must be made in both.
constexpr auto kCandleInterval = json::enumeration<CandleInterval>({
    {"1m", CI::OneMinute},   {"3m", CI::ThreeMinutes},   {"5m", CI::FiveMinutes}, {"15m", CI::FifteenMinutes},
    {"30m", CI::ThirtyMinutes}, {"1h", CI::OneHour},     {"2h", CI::TwoHours},    {"4h", CI::FourHours},
    {"8h", CI::EightHours},  {"12h", CI::TwelveHours},   {"1d", CI::OneDay},      {"3d", CI::ThreeDays},
    {"1w", CI::OneWeek},     {"1M", CI::OneMonth},
});
}  // namespace

QUANDREL_JSON_READERS_FROM(CandleInterval, kCandleInterval)

}  // namespace quandrel::hypercore::types
