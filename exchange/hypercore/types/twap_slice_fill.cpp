/*
 * Reads a slice fill from JSON, leaving the nested fill to Fill's own readers.
 */
#include "exchange/hypercore/types/twap_slice_fill.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kTwapSliceFill = json::record<TwapSliceFill>(
    "struct TwapSliceFill", json::field("fill", &TwapSliceFill::fill), json::field("twapId", &TwapSliceFill::twap_id));
}  // namespace

QUANDREL_JSON_READERS_FROM(TwapSliceFill, kTwapSliceFill)

}  // namespace quandrel::hypercore::types
