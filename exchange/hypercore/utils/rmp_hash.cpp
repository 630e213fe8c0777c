/*
 * Encodes an action as MessagePack and passes the bytes with nonce, vault and expiry to
 * connection_id. Both public overloads share hash_of and differ in the record type and the buffer
 * size they ask for.
 */
#include "exchange/hypercore/utils/rmp_hash.hpp"

#include "exchange/hypercore/utils/action_encoding.hpp"
#include "exchange/hypercore/utils/signing.hpp"

namespace quandrel::hypercore::utils {

namespace {

// The type of Record selects the write_msgpack overload, and with it whether the hashed map has a
// type entry. The reserve argument affects allocation only, not the hash.
template <class Record>
Fallible<eth::Hash32> hash_of(const Record& record, std::size_t reserve, std::uint64_t nonce,
                              const std::optional<eth::Address>& vault_address,
                              std::optional<std::uint64_t> expires_after_ms) {
    std::vector<std::uint8_t> buf;
    buf.reserve(reserve);
    write_msgpack(record, buf);
    return connection_id(buf, nonce, vault_address, expires_after_ms);
}

}  // namespace

Fallible<eth::Hash32> rmp_hash(const types::Action& action, std::uint64_t nonce,
                               const std::optional<eth::Address>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms) {
    return hash_of(action, 160, nonce, vault_address, expires_after_ms);
}

Fallible<eth::Hash32> rmp_hash(const types::MultiSigAction& action, std::uint64_t nonce,
                               const std::optional<eth::Address>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms) {
    return hash_of(action, 512, nonce, vault_address, expires_after_ms);
}

}  // namespace quandrel::hypercore::utils
