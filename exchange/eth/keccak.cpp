/*
 * Computes Keccak-256 through Crypto++ with a fresh hasher per call, so no state carries over;
 * text is hashed as its raw bytes.
 */
#include "exchange/eth/keccak.hpp"

#include <cryptopp/keccak.h>

namespace quandrel::eth {

Hash32 keccak256(std::span<const std::uint8_t> data) {
    CryptoPP::Keccak_256 hasher;
    hasher.Update(data.data(), data.size());
    Hash32 out{};
    hasher.Final(out.data());
    return out;
}

Hash32 keccak256(std::string_view data) {
    return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace quandrel::eth
