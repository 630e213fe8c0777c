/*
 * Reads one spot token from JSON by a single key-to-member table.
 */
#include "exchange/hypercore/token.hpp"

#include "exchange/hypercore/types/actions/cloid_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore {

namespace {
// The token id is the one field with an explicit reader, types::Hex16, as it arrives as hex text.
constexpr auto kToken = json::record<Token>(
    "struct Token", json::field("name", &Token::name), json::field("index", &Token::index),
    json::field("tokenId", &Token::token_id, types::Hex16{}), json::field("szDecimals", &Token::sz_decimals),
    json::field("weiDecimals", &Token::wei_decimals), json::field("evmContract", &Token::evm_contract));
}  // namespace

QUANDREL_JSON_READERS_FROM(Token, kToken)

}  // namespace quandrel::hypercore
