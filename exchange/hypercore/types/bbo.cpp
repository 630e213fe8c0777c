/*
 * Reads the best bid and offer, whose sides come as an array of two, bid first, either possibly
 * null.
 */
#include "exchange/hypercore/types/bbo.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kBbo =
    json::record<Bbo>("struct Bbo", json::field("coin", &Bbo::coin), json::field("time", &Bbo::time),
                      json::field("bbo", &Bbo::bbo, json::FixedArray{"a tuple of size 2"}));
}  // namespace

QUANDREL_JSON_READERS_FROM(Bbo, kBbo)

}  // namespace quandrel::hypercore::types
