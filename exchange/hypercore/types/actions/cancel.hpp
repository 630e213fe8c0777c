// Cancellation by exchange order id ("cancel") and by client order id ("cancelByCloid").
#pragma once

#include "exchange/hypercore/types/actions/cloid.hpp"

#include <cstdint>
#include <vector>

namespace quandrel::hypercore::types {

struct Cancel {
    std::uint64_t asset = 0;  // "a"
    std::uint64_t oid = 0;    // "o"
    bool operator==(const Cancel&) const = default;
};

struct BatchCancel {
    std::vector<Cancel> cancels;
    bool operator==(const BatchCancel&) const = default;
};

struct CancelByCloid {
    std::uint32_t asset = 0;  // "asset"
    Cloid cloid;              // "cloid", written even when all zero
    bool operator==(const CancelByCloid&) const = default;
};

struct BatchCancelCloid {
    std::vector<CancelByCloid> cancels;
    bool operator==(const BatchCancelCloid&) const = default;
};

}  // namespace quandrel::hypercore::types
