// The exchange's 14 candle intervals and their wire names.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "exchange/fallible.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::hypercore::types {

class CandleInterval {
public:
    enum Value : std::uint8_t {
        OneMinute = 0,
        ThreeMinutes = 1,
        FiveMinutes = 2,
        FifteenMinutes = 3,
        ThirtyMinutes = 4,
        OneHour = 5,
        TwoHours = 6,
        FourHours = 7,
        EightHours = 8,
        TwelveHours = 9,
        OneDay = 10,
        ThreeDays = 11,
        OneWeek = 12,
        OneMonth = 13,
    };
    static constexpr std::size_t kCount = 14;

    // Wire names by index. "1m" is one minute, "1M" one month.
    static constexpr std::array<std::string_view, kCount> kWireNames{
        "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1d", "3d", "1w", "1M"};

    // One minute.
    constexpr CandleInterval() : value_(OneMinute) {}
    constexpr CandleInterval(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

    // Exact comparison with the wire names (letter case counts, no trimming); anything else
    // fails with "Invalid candle interval: {text}".
    static Fallible<CandleInterval> from_str(std::string_view text);

    constexpr Value value() const { return value_; }
    constexpr std::size_t index() const { return value_; }
    constexpr std::string_view wire_name() const { return kWireNames[value_]; }

    friend constexpr bool operator==(CandleInterval a, CandleInterval b) { return a.value_ == b.value_; }

private:
    Value value_;
};

inline std::ostream& operator<<(std::ostream& os, CandleInterval interval) { return os << interval.wire_name(); }

// Read and written as the wire name; an unknown name is an unknown variant listing all 14.
QUANDREL_JSON_READERS(CandleInterval);
inline void json_write(json::Writer& w, CandleInterval interval) { w.string(interval.wire_name()); }

}  // namespace quandrel::hypercore::types
