#include "exchange/hypercore/utils/rmp_hash.hpp"

#include "exchange/hypercore/utils/action_encoding.hpp"
#include "exchange/hypercore/utils/signing.hpp"

namespace quandrel::hypercore::utils {

Expected<eth::Hash32> rmp_hash(const types::Action& action, std::uint64_t nonce,
                               const std::optional<eth::RawAddress>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms) {
    std::vector<std::uint8_t> buf;
    buf.reserve(160);
    write_msgpack(action, buf);
    return connection_id(buf, nonce, vault_address, expires_after_ms);
}

Expected<eth::Hash32> rmp_hash(const types::MultiSigAction& action, std::uint64_t nonce,
                               const std::optional<eth::RawAddress>& vault_address,
                               std::optional<std::uint64_t> expires_after_ms) {
    std::vector<std::uint8_t> buf;
    buf.reserve(512);
    write_msgpack(action, buf);
    return connection_id(buf, nonce, vault_address, expires_after_ms);
}

}  // namespace quandrel::hypercore::utils
