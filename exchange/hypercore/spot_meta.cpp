/*
 * Reads the spot metadata from JSON through two key-to-member tables, the table for the whole
 * answer relying on the element types' own readers for its lists.
 */
#include "exchange/hypercore/spot_meta.hpp"

namespace quandrel::hypercore {

namespace {

constexpr auto kSpotUniverseItem = json::record<SpotUniverseItem>(
    "struct SpotUniverseItem", json::field("tokens", &SpotUniverseItem::tokens),
    json::field("name", &SpotUniverseItem::name), json::field("index", &SpotUniverseItem::index));

// The order of "tokens" must survive reading, because collateral is looked up by position in it.
constexpr auto kSpotTokens = json::record<SpotTokens>(
    "struct SpotTokens", json::field("universe", &SpotTokens::universe), json::field("tokens", &SpotTokens::tokens));

}  // namespace

QUANDREL_JSON_READERS_FROM(SpotUniverseItem, kSpotUniverseItem)
QUANDREL_JSON_READERS_FROM(SpotTokens, kSpotTokens)

}  // namespace quandrel::hypercore
