/*
 * Ties the one-letter keys of a candle to its members.
 */
#include "exchange/hypercore/types/candle.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore::types {

namespace {
// Letter case matters: "t" is the open time and "T" the close time. "i" is read as plain text.
constexpr auto kCandle = json::record<Candle>(
    "struct Candle", json::field("t", &Candle::t), json::field("T", &Candle::T), json::field("s", &Candle::s),
    json::field("i", &Candle::i), json::field("o", &Candle::o), json::field("h", &Candle::h),
    json::field("l", &Candle::l), json::field("c", &Candle::c), json::field("v", &Candle::v),
    json::field("n", &Candle::n));
}  // namespace

QUANDREL_JSON_READERS_FROM(Candle, kCandle)

}  // namespace quandrel::hypercore::types
