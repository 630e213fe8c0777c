// L1 actions that the records define for completeness; nothing in the system builds them.
#pragma once

#include "exchange/eth/address.hpp"

#include <cstdint>
#include <optional>

namespace quandrel::hypercore::types {

struct ScheduleCancel {
    std::optional<std::uint64_t> time;  // "time", ms; left out when absent
    bool operator==(const ScheduleCancel&) const = default;
};

struct EvmUserModify {
    bool using_big_blocks = false;  // "using_big_blocks"
    bool operator==(const EvmUserModify&) const = default;
};

struct UpdateIsolatedMargin {
    std::uint64_t asset = 0;  // "asset"
    bool is_buy = true;       // "isBuy"
    std::uint64_t ntli = 0;   // "ntli"
    bool operator==(const UpdateIsolatedMargin&) const = default;
};

struct VaultTransfer {
    eth::Address vault_address{};  // "vaultAddress"
    bool is_deposit = true;           // "isDeposit"
    std::uint64_t usd = 0;            // "usd"
    bool operator==(const VaultTransfer&) const = default;
};

struct Noop {
    bool operator==(const Noop&) const = default;
};

}  // namespace quandrel::hypercore::types
