// The failure of an order operation: the references of the batch's orders and what went wrong.
//
// Display: "{err}, ids: [..]"; debug: ActionError { ids: [..], err: "..." }. Ids print as their
// order id (12345), their Cloid text (0x and 32 hex digits), or Left(12345) / Right(0x...) for
// an order reference that may be either.
#pragma once

#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/hypercore/types/actions/modify.hpp"
#include "exchange/hypercore/types/api/order_response.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quandrel::hypercore::http {

inline std::string id_debug_text(std::uint64_t oid) { return std::to_string(oid); }
inline std::string id_debug_text(const types::Cloid& cloid) { return cloid.to_string(); }
inline std::string id_debug_text(const types::OidOrCloid& id) {
    if (auto* oid = std::get_if<std::uint64_t>(&id)) return "Left(" + std::to_string(*oid) + ")";
    return "Right(" + std::get<types::Cloid>(id).to_string() + ")";
}

template <class T>
struct ActionError {
    std::vector<T> ids;
    std::string err;
    // The request may have reached the exchange and been executed: no answer arrived (time-out,
    // broken connection), the server failed (5xx) or its answer could not be read. A signing
    // failure, a refused request (4xx) and the exchange's own error message are definite.
    bool outcome_unknown = false;

    std::string ids_text() const {
        std::string out = "[";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) out += ", ";
            out += id_debug_text(ids[i]);
        }
        return out + "]";
    }
    std::string to_string() const { return err + ", ids: " + ids_text(); }
    std::string debug_text() const {
        return "ActionError { ids: " + ids_text() + ", err: " + types::api::debug_quoted(err) + " }";
    }

    bool operator==(const ActionError&) const = default;
};

template <class T>
std::ostream& operator<<(std::ostream& os, const ActionError<T>& e) {
    return os << e.to_string();
}

}  // namespace quandrel::hypercore::http
