/*
 * Defines the readers of Side, which accept exactly the wire names B and A.
 */
#include "exchange/hypercore/types/side.hpp"

#include "exchange/json/record.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kSide = json::enumeration<Side>({{"B", Side::B}, {"A", Side::A}});
}  // namespace

QUANDREL_JSON_READERS_FROM(Side, kSide)

}  // namespace quandrel::hypercore::types
