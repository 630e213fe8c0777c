/*
 * Builds the request body in one forward pass over a JSON writer, so the order of the calls is the
 * order of the keys in the text.
 */
#include "exchange/hypercore/types/actions/action_request.hpp"

#include "exchange/hypercore/utils/action_encoding.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::hypercore::types {

std::string ActionRequest::to_json() const {
    std::string buffer;
    buffer.reserve(512);
    json::Writer w(std::move(buffer));
    w.begin_object();
    w.key("action");
    utils::write_json(action, w);
    w.key("nonce");
    w.unsigned_integer(nonce);
    w.key("signature");
    utils::write_json(signature, w);
    w.key("vaultAddress");
    // The key is already written, so a value must follow even without an address; the callback
    // runs only for a present one.
    w.optional(vault_address, [&](const eth::Address& a) { w.string(utils::serialize_address_as_hex(a)); });
    w.key("expiresAfter");
    w.optional(expires_after, [&](std::uint64_t ms) { w.unsigned_integer(ms); });
    w.end_object();
    return std::move(w).take();
}

}  // namespace quandrel::hypercore::types
