/*
 * Maps the two wire letters to Side and builds its JSON readers from that table.
 */
#include "exchange/hypercore/types/side_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kSide = json::enumeration<Side>({{"B", Side::B}, {"A", Side::A}});
}

QUANDREL_JSON_READERS_FROM(Side, kSide)

}  // namespace quandrel::hypercore::types
