// EIP-712 typed-data hashing.
//
// A struct type is given by its type string, e.g. "Agent(string source,bytes32 connectionId)";
// its type hash is the Keccak-256 of that string. `StructEncoder` appends the encoded members
// (one 32-byte word each) in declaration order; the struct hash is the Keccak-256 of the type
// hash followed by the words.
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/eth/keccak.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quandrel::eth {

// An EIP712Domain with the fields name, version, chainId and verifyingContract (no salt).
struct Eip712Domain {
    std::string name;
    std::string version;
    std::uint64_t chain_id = 0;
    Address verifying_contract;
};

inline constexpr std::string_view kDomainType =
    "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)";

Hash32 domain_separator(const Eip712Domain& domain);

// Keccak-256 of 19 01, the domain separator and the struct hash.
Hash32 signing_hash(const Hash32& domain_separator, const Hash32& struct_hash);

class StructEncoder {
public:
    explicit StructEncoder(std::string_view type_string);

    StructEncoder& string(std::string_view text);                 // Keccak-256 of the UTF-8 bytes
    StructEncoder& bytes32(std::span<const std::uint8_t, 32> word);
    StructEncoder& uint(std::uint64_t value);                      // any uintN, N <= 256
    StructEncoder& boolean(bool value);
    StructEncoder& address(const Address& address);

    Hash32 hash() const;

private:
    std::vector<std::uint8_t> buf_;
};

}  // namespace quandrel::eth
