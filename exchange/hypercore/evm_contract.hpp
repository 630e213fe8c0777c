// A spot token's contract on the exchange's EVM chain.
#pragma once

#include <cstdint>

#include "exchange/json/record.hpp"
#include "exchange/eth/address.hpp"

namespace quandrel::hypercore {

struct EvmContract {
    eth::Address address;
    std::int64_t evm_extra_wei_decimals = 0;

    friend bool operator==(const EvmContract&, const EvmContract&) = default;
};

// Reader texts: "struct EvmContract", "struct EvmContract with 2 elements".
QUANDREL_JSON_READERS(EvmContract);

}  // namespace quandrel::hypercore
