/*
 * Converts a token from the spot metadata into the client's form and works out its EVM addresses
 * from its name, index and contract entry.
 */
#include "exchange/hypercore/spot_token.hpp"

#include <utility>

namespace quandrel::hypercore {

namespace {

eth::Address filled(std::uint8_t byte) {
    eth::Address::Bytes b;
    b.fill(byte);
    return eth::Address(b);
}

eth::Address system_address_for_index(std::uint64_t index) {
    eth::Address::Bytes b{};
    b[0] = 0x20;
    // Writes the index into bytes 12 to 19, highest byte first: index 258 ends in 0x01, 0x02.
    for (int i = 0; i < 8; ++i) b[12 + i] = static_cast<std::uint8_t>(index >> (8 * (7 - i)));
    return eth::Address(b);
}

// The USDC contract on the exchange's EVM chain.
const eth::Address& usdc_contract() {
    static const eth::Address address = *eth::Address::from_hex("0xb88339cb7199b77e23db6e890353e22632ba630f");
    return address;
}

}  // namespace

SpotToken SpotToken::from(Token token) {
    SpotToken s;
    // Narrowing drops the high half, so the system address below is built from token.index
    // instead.
    s.index = static_cast<std::uint32_t>(token.index);
    s.token_id = token.token_id;
    s.size_decimals = token.sz_decimals;
    s.wei_decimals = token.wei_decimals;
    if (token.evm_contract) {
        s.evm_contract = token.name == "USDC" ? usdc_contract() : token.evm_contract->address;
        s.evm_extra_wei_decimals = token.evm_contract->evm_extra_wei_decimals;
        s.system_address = system_address_for_index(token.index);
    } else if (token.name == "HYPE") {
        s.evm_contract = filled(0x55);
        s.evm_extra_wei_decimals = 10;
    }
    // Must follow the branches above, since it replaces the index-based address of a HYPE token
    // that has a contract.
    if (token.name == "HYPE") s.system_address = filled(0x22);
    // Moved last because the comparisons above still read the name.
    s.name = std::move(token.name);
    return s;
}

}  // namespace quandrel::hypercore
