/*
 * Ties the keys of a perpetual asset's market context to its members and picks, field by field,
 * how strictly a price is read.
 */
#include "exchange/hypercore/types/asset_context.hpp"

#include "exchange/hypercore/types/string_decimal.hpp"

namespace quandrel::hypercore::types {

namespace {
// Mark, oracle and mid price may be null and, through json::Default, absent, and then stay empty.
// The fields on string_decimal have no such default.
constexpr auto kAssetContext = json::record<AssetContext>(
    "struct AssetContext",
    json::field("funding", &AssetContext::funding, string_decimal),
    json::field("openInterest", &AssetContext::open_interest, string_decimal),
    json::field("markPx", &AssetContext::mark_px, string_or_null_decimal, json::Default),
    json::field("oraclePx", &AssetContext::oracle_px, string_or_null_decimal, json::Default),
    json::field("midPx", &AssetContext::mid_px, string_or_null_decimal, json::Default),
    json::field("premium", &AssetContext::premium, string_decimal),
    json::field("prevDayPx", &AssetContext::prev_day_px, string_decimal),
    json::field("dayNtlVlm", &AssetContext::day_ntl_vlm, string_decimal),
    json::field("impactPxs", &AssetContext::impact_pxs, json::Default));
}  // namespace

QUANDREL_JSON_READERS_FROM(AssetContext, kAssetContext)

}  // namespace quandrel::hypercore::types
