/*
 * Ties the keys of one price level to its members and builds both the plain and the fresh readers
 * from one table, so the two cannot drift apart.
 */
#include "exchange/hypercore/types/book_level.hpp"

#include "exchange/decimal/decimal_json.hpp"

namespace quandrel::hypercore::types {

namespace {
constexpr auto kBookLevel = json::record<BookLevel>("struct BookLevel", json::field("px", &BookLevel::px),
                                                    json::field("sz", &BookLevel::sz), json::field("n", &BookLevel::n));
}  // namespace

QUANDREL_JSON_READERS_FROM(BookLevel, kBookLevel)
QUANDREL_JSON_FRESH_READERS_FROM(BookLevel, kBookLevel)

}  // namespace quandrel::hypercore::types
