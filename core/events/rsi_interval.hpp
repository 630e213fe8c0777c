// The four candle intervals the engine follows for its RSI, in this order: 1m, 5m, 15m, 30m.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace kelvane::events {

// The values double as positions in the tables below, so they must stay contiguous from 0 and in
// the tables' order.
enum class RsiInterval : std::uint8_t { OneMinute = 0, FiveMinutes = 1, FifteenMinutes = 2, ThirtyMinutes = 3 };

inline constexpr std::size_t kRsiIntervalCount = 4;
// The three tables are parallel. If the count grows without a new entry in each, the missing slots
// are silently value-initialized: OneMinute here, empty names below.
inline constexpr std::array<RsiInterval, kRsiIntervalCount> kRsiIntervals{
    RsiInterval::OneMinute, RsiInterval::FiveMinutes, RsiInterval::FifteenMinutes, RsiInterval::ThirtyMinutes};
inline constexpr std::array<std::string_view, kRsiIntervalCount> kRsiIntervalWireNames{"1m", "5m", "15m", "30m"};
inline constexpr std::array<std::string_view, kRsiIntervalCount> kRsiIntervalDebugNames{
    "OneMinute", "FiveMinutes", "FifteenMinutes", "ThirtyMinutes"};

// Expects one of the four enumerators; the name lookups index with the result and check no range.
constexpr std::size_t index(RsiInterval i) { return static_cast<std::size_t>(i); }
constexpr std::string_view wire_name(RsiInterval i) { return kRsiIntervalWireNames[index(i)]; }
constexpr std::string_view debug_text(RsiInterval i) { return kRsiIntervalDebugNames[index(i)]; }

// The interval of a candle's interval text; none for every other interval.
constexpr std::optional<RsiInterval> rsi_interval_from_wire(std::string_view text) {
    // The match is exact and case-sensitive: "15m" matches at i = 2 and gives FifteenMinutes,
    // while "15M" or "1h" falls through to none.
    for (std::size_t i = 0; i < kRsiIntervalCount; ++i)
        if (kRsiIntervalWireNames[i] == text) return kRsiIntervals[i];
    return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& os, RsiInterval i) { return os << debug_text(i); }

}  // namespace kelvane::events

// Inheriting the string_view formatter's parsing makes width and alignment work: "{:>12}" puts
// three spaces before "OneMinute".
template <>
struct fmt::formatter<kelvane::events::RsiInterval> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(kelvane::events::RsiInterval value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::events::debug_text(value), ctx);
    }
};
