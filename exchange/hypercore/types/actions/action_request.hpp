// The signed request body posted to "/exchange".
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/signature.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quandrel::hypercore::types {

struct ActionRequest {
    Action action;
    std::uint64_t nonce = 0;
    Signature signature;
    std::optional<eth::Address> vault_address;
    std::optional<std::uint64_t> expires_after;  // ms since the epoch

    // {"action":...,"nonce":...,"signature":{"r":...,"s":...,"v":...},"vaultAddress":...,
    //  "expiresAfter":...}: all five keys, in this order, null when absent; no whitespace.
    std::string to_json() const;
};

}  // namespace quandrel::hypercore::types
