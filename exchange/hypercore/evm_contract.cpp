/*
 * Reads an EvmContract through a constant record that ties each JSON key to the struct member it
 * fills.
 */
#include "exchange/hypercore/evm_contract.hpp"

#include "exchange/eth/address_json.hpp"
#include "exchange/json/record.hpp"

namespace quandrel::hypercore {

namespace {
constexpr auto kEvmContract = json::record<EvmContract>(
    "struct EvmContract", json::field("address", &EvmContract::address),
    json::field("evm_extra_wei_decimals", &EvmContract::evm_extra_wei_decimals));
}  // namespace

QUANDREL_JSON_READERS_FROM(EvmContract, kEvmContract)

}  // namespace quandrel::hypercore
