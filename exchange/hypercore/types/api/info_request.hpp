// The body of an "/info" query: one JSON object whose first key "type" names the kind, followed
// by the kind's own keys in a fixed order. Optional keys without a value are left out (never
// written as null). Addresses are written "0x" and 40 lower-case hex digits.
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/actions/modify.hpp"
#include "exchange/hypercore/types/candle_interval.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quandrel::hypercore::types::api {

// Always all four keys, in this order: coin, interval, startTime, endTime.
struct CandleSnapshotRequest {
    std::string coin;
    CandleInterval interval = CandleInterval::OneMinute;
    std::uint64_t start_time = 0;  // ms
    std::uint64_t end_time = 0;    // ms
};

namespace info {
struct Meta { std::optional<std::string> dex; };
struct SpotMeta {};
struct PerpDexs {};
struct FrontendOpenOrders { eth::Address user; std::optional<std::string> dex; };
struct HistoricalOrders { eth::Address user; };
struct UserFills { eth::Address user; };
struct UserFillsByTime { eth::Address user; std::uint64_t start_time = 0; std::optional<std::uint64_t> end_time; };
struct OrderStatus { eth::Address user; OidOrCloid oid; };
struct SpotClearinghouseState { eth::Address user; };
struct ClearinghouseState { eth::Address user; std::optional<std::string> dex; };
struct AllMids { std::optional<std::string> dex; };
struct CandleSnapshot { CandleSnapshotRequest req; };
struct UserToMultiSigSigners { eth::Address user; };
struct ExtraAgents { eth::Address user; };
struct FundingHistory { std::string coin; std::uint64_t start_time = 0; std::optional<std::uint64_t> end_time; };
struct VaultDetails { eth::Address vault_address; std::optional<eth::Address> user; };
struct UserVaultEquities { eth::Address user; };
struct UserRole { eth::Address user; };
struct SubAccounts { eth::Address user; };
struct UserFees { eth::Address user; };
struct OutcomeMeta {};
}  // namespace info

struct InfoRequest {
    std::variant<info::Meta, info::SpotMeta, info::PerpDexs, info::FrontendOpenOrders, info::HistoricalOrders,
                 info::UserFills, info::UserFillsByTime, info::OrderStatus, info::SpotClearinghouseState,
                 info::ClearinghouseState, info::AllMids, info::CandleSnapshot, info::UserToMultiSigSigners,
                 info::ExtraAgents, info::FundingHistory, info::VaultDetails, info::UserVaultEquities,
                 info::UserRole, info::SubAccounts, info::UserFees, info::OutcomeMeta>
        kind;

    // "meta", "spotMeta", ... by kind.
    std::string_view type() const;
    // The compact JSON body.
    std::string to_json() const;
};

}  // namespace quandrel::hypercore::types::api
