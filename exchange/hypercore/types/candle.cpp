#include "exchange/hypercore/types/candle.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kCandle = json::record<Candle>(
    "struct Candle", json::field("t", &Candle::open_time), json::field("T", &Candle::close_time),
    json::field("s", &Candle::coin), json::field("i", &Candle::interval), json::field("o", &Candle::open),
    json::field("h", &Candle::high), json::field("l", &Candle::low), json::field("c", &Candle::close),
    json::field("v", &Candle::volume), json::field("n", &Candle::num_trades));
}

QUANDREL_JSON_READERS_FROM(Candle, kCandle)

}  // namespace quandrel::hypercore::types
