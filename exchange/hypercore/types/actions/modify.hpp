// Order modification: the "batchModify" action.
#pragma once

#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/hypercore/types/actions/order.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace quandrel::hypercore::types {

// An order reference: the exchange's order id (written as an integer) or a client order id
// (written as its text).
using OidOrCloid = std::variant<std::uint64_t, Cloid>;

struct Modify {
    OidOrCloid oid;      // "oid"
    OrderRequest order;  // "order"
    bool operator==(const Modify&) const = default;
};

struct BatchModify {
    std::vector<Modify> modifies;
    bool operator==(const BatchModify&) const = default;
};

}  // namespace quandrel::hypercore::types
