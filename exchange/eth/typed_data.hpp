// EIP-712 typed data with a flat message: one struct type, given by its type string, whose
// members are all atomic (string, bool, address, bytes32, uintN). The message is a list of
// named values in the order they are written as JSON; members that the type does not list stay
// in the message and do not enter the hash.
#pragma once

#include "exchange/eth/eip712.hpp"
#include "exchange/fallible.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quandrel::eth {

// A JSON message value: null, text, unsigned integer or boolean.
using TypedValue = std::variant<std::monostate, std::string, std::uint64_t, bool>;

struct TypedData {
    Eip712Domain domain;
    // The name the struct is registered under; it replaces the name at the start of
    // `type_string` in the hashed type ("HyperliquidTransaction:UsdSend(string ...)").
    std::string primary_type;
    std::string type_string;
    std::vector<std::pair<std::string, TypedValue>> message;

    // The hashed type string: the primary type's name and the member list of `type_string`.
    std::string encoded_type() const;
    // Fails when a member is missing from the message or its value does not fit its type.
    Fallible<Hash32> struct_hash() const;
    Fallible<Hash32> signing_hash() const;
};

}  // namespace quandrel::eth
