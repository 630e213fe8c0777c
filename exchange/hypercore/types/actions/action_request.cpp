#include "exchange/hypercore/types/actions/action_request.hpp"

#include "exchange/hypercore/utils/action_encoding.hpp"

#include <fmt/format.h>

namespace quandrel::hypercore::types {

std::string ActionRequest::to_json() const {
    std::string out = "{\"action\":";
    out.reserve(512);
    utils::write_json(action, out);
    fmt::format_to(std::back_inserter(out), ",\"nonce\":{},\"signature\":{{\"r\":\"{}\",\"s\":\"{}\",\"v\":{}}}", nonce,
                   u256_text(signature.r), u256_text(signature.s), signature.v);
    out += ",\"vaultAddress\":";
    if (vault_address) {
        utils::append_json_string(out, utils::serialize_address_as_hex(*vault_address));
    } else {
        out += "null";
    }
    out += ",\"expiresAfter\":";
    if (expires_after) {
        fmt::format_to(std::back_inserter(out), "{}", *expires_after);
    } else {
        out += "null";
    }
    out.push_back('}');
    return out;
}

}  // namespace quandrel::hypercore::types
