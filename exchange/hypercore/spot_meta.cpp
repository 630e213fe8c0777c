#include "exchange/hypercore/spot_meta.hpp"

#include "exchange/hypercore/utils/hex.hpp"

namespace quandrel::hypercore {

namespace {

// A JSON string of 2·N hex digits (either case), with or without "0x".
template <std::size_t N>
struct HexBytes {
    template <json::Source Src>
    bool operator()(Src& s, std::array<std::uint8_t, N>& out) const {
        static const std::string expected = "a hex string of " + std::to_string(N) + " bytes";
        std::string_view text;
        if (!s.read_string(text, expected)) return false;
        auto bytes = utils::from_hex(text);
        if (!bytes || bytes->size() != N) return s.fail(json::invalid_value(json::Unexpected::str(text), expected));
        std::copy(bytes->begin(), bytes->end(), out.begin());
        return true;
    }
};

struct AddressHex {
    template <json::Source Src>
    bool operator()(Src& s, eth::Address& out) const {
        eth::Address::Bytes bytes{};
        if (!HexBytes<20>{}(s, bytes)) return false;
        out = eth::Address(bytes);
        return true;
    }
};

constexpr auto kEvmContract = json::record<EvmContract>(
    "struct EvmContract", json::field("address", &EvmContract::address, AddressHex{}),
    json::field("evm_extra_wei_decimals", &EvmContract::evm_extra_wei_decimals));

constexpr auto kToken = json::record<Token>(
    "struct Token", json::field("name", &Token::name), json::field("szDecimals", &Token::sz_decimals),
    json::field("weiDecimals", &Token::wei_decimals), json::field("index", &Token::index),
    json::field("tokenId", &Token::token_id, HexBytes<16>{}), json::field("evmContract", &Token::evm_contract));

constexpr auto kSpotUniverseItem = json::record<SpotUniverseItem>(
    "struct SpotUniverseItem", json::field("tokens", &SpotUniverseItem::tokens),
    json::field("name", &SpotUniverseItem::name), json::field("index", &SpotUniverseItem::index));

constexpr auto kSpotTokens = json::record<SpotTokens>(
    "struct SpotTokens", json::field("universe", &SpotTokens::universe), json::field("tokens", &SpotTokens::tokens));

}  // namespace

QUANDREL_JSON_READERS_FROM(EvmContract, kEvmContract)
QUANDREL_JSON_READERS_FROM(Token, kToken)
QUANDREL_JSON_READERS_FROM(SpotUniverseItem, kSpotUniverseItem)
QUANDREL_JSON_READERS_FROM(SpotTokens, kSpotTokens)

}  // namespace quandrel::hypercore
