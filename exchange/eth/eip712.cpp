/*
 * Hashes typed structs by growing one byte buffer: the constructor puts the type hash first, each
 * chained call appends one 32-byte word, and hash() digests the whole. Calls must follow the
 * member order of the type string, since nothing here checks them against it. The domain separator
 * is built this way, then joined with a struct hash for signing.
 */
#include "exchange/eth/eip712.hpp"

#include <algorithm>

namespace quandrel::eth {

StructEncoder::StructEncoder(std::string_view type_string) {
    const Hash32 type_hash = keccak256(type_string);
    buf_.reserve(32 * 8);
    buf_.insert(buf_.end(), type_hash.begin(), type_hash.end());
}

StructEncoder& StructEncoder::string(std::string_view text) {
    const Hash32 h = keccak256(text);
    buf_.insert(buf_.end(), h.begin(), h.end());
    return *this;
}

StructEncoder& StructEncoder::bytes32(std::span<const std::uint8_t, 32> word) {
    buf_.insert(buf_.end(), word.begin(), word.end());
    return *this;
}

StructEncoder& StructEncoder::uint(std::uint64_t value) {
    // Left-pads to 32 bytes, then writes the value big-endian: 1337 ends in the bytes 05 39.
    buf_.insert(buf_.end(), 24, 0);
    for (int i = 7; i >= 0; --i) buf_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
}

StructEncoder& StructEncoder::boolean(bool value) { return uint(value ? 1 : 0); }

StructEncoder& StructEncoder::address(const Address& address) {
    // Twelve zero bytes plus the twenty address bytes fill one word.
    buf_.insert(buf_.end(), 12, 0);
    buf_.insert(buf_.end(), address.bytes().begin(), address.bytes().end());
    return *this;
}

Hash32 StructEncoder::hash() const { return keccak256(std::span<const std::uint8_t>(buf_)); }

Hash32 domain_separator(const Eip712Domain& domain) {
    return StructEncoder(kDomainType)
        .string(domain.name)
        .string(domain.version)
        .uint(domain.chain_id)
        .address(domain.verifying_contract)
        .hash();
}

Hash32 signing_hash(const Hash32& domain_separator, const Hash32& struct_hash) {
    // 2 prefix bytes and two 32-byte hashes make 66, hence the offsets 2 and 34.
    std::array<std::uint8_t, 66> buf{};
    buf[0] = 0x19;
    buf[1] = 0x01;
    std::copy(domain_separator.begin(), domain_separator.end(), buf.begin() + 2);
    std::copy(struct_hash.begin(), struct_hash.end(), buf.begin() + 34);
    return keccak256(std::span<const std::uint8_t>(buf));
}

}  // namespace quandrel::eth
