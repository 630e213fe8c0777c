#include "exchange/hypercore/types/candle_interval.hpp"

#include <fmt/format.h>

namespace quandrel::hypercore::types {

Fallible<CandleInterval> CandleInterval::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kCount; ++i) {
        if (kWireNames[i] == text) return CandleInterval(static_cast<Value>(i));
    }
    return Fallible<CandleInterval>::failure(fmt::format("Invalid candle interval: {}", text));
}

}  // namespace quandrel::hypercore::types
