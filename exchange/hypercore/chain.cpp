/*
 * Reads a Chain from JSON by a name table whose texts must match to_string, or written values
 * would not read back.
 */
#include "exchange/hypercore/chain.hpp"

#include "exchange/json/record.hpp"

namespace quandrel::hypercore {

namespace {
constexpr auto kChain = json::enumeration<Chain>({{"Mainnet", Chain::Mainnet}, {"Testnet", Chain::Testnet}});
}  // namespace

QUANDREL_JSON_READERS_FROM(Chain, kChain)

}  // namespace quandrel::hypercore
