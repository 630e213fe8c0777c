// What a client asks the exchange's WebSocket to stream: 13 kinds, named on the wire by `type`.
//
//   Subscription s = Subscription::Candle{"HYPE", "1m"};
//   json_write(w, s);      // {"type":"candle","coin":"HYPE","interval":"1m"}
//   s.to_string();         // candle(HYPE@1m)                       (display form, log lines)
//   s.debug_string();      // Candle { coin: "HYPE", interval: "1m" }  (debug form)
//
// Equality and hashing take the kind and every field (texts byte for byte, the address by its
// bytes, `dex` by presence and text), so "allMids" without a dex and with an empty one differ.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "exchange/eth/address.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::hypercore::types {

struct Subscription {
    struct Bbo {
        std::string coin;
        friend bool operator==(const Bbo&, const Bbo&) = default;
    };
    struct Trades {
        std::string coin;
        friend bool operator==(const Trades&, const Trades&) = default;
    };
    struct L2Book {
        std::string coin;
        friend bool operator==(const L2Book&, const L2Book&) = default;
    };
    struct Candle {
        std::string coin;
        std::string interval;  // a candle interval's wire name, kept as plain text
        friend bool operator==(const Candle&, const Candle&) = default;
    };
    struct AllMids {
        std::optional<std::string> dex;
        friend bool operator==(const AllMids&, const AllMids&) = default;
    };
    struct OrderUpdates {
        eth::Address user;
        friend bool operator==(const OrderUpdates&, const OrderUpdates&) = default;
    };
    struct UserFills {
        eth::Address user;
        friend bool operator==(const UserFills&, const UserFills&) = default;
    };
    struct UserEvents {
        eth::Address user;
        friend bool operator==(const UserEvents&, const UserEvents&) = default;
    };
    struct UserTwapSliceFills {
        eth::Address user;
        friend bool operator==(const UserTwapSliceFills&, const UserTwapSliceFills&) = default;
    };
    struct UserTwapHistory {
        eth::Address user;
        friend bool operator==(const UserTwapHistory&, const UserTwapHistory&) = default;
    };
    struct ActiveAssetCtx {
        std::string coin;
        friend bool operator==(const ActiveAssetCtx&, const ActiveAssetCtx&) = default;
    };
    struct ActiveAssetData {
        eth::Address user;
        std::string coin;
        friend bool operator==(const ActiveAssetData&, const ActiveAssetData&) = default;
    };
    struct WebData2 {
        eth::Address user;
        std::optional<std::string> dex;
        friend bool operator==(const WebData2&, const WebData2&) = default;
    };

    // In wire position order (the position is the variant index).
    using Kind = std::variant<Bbo, Trades, L2Book, Candle, AllMids, OrderUpdates, UserFills, UserEvents,
                              UserTwapSliceFills, UserTwapHistory, ActiveAssetCtx, ActiveAssetData, WebData2>;
    static constexpr std::size_t kKindCount = 13;

    Kind kind;

    Subscription() = default;
    template <class K>
        requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, Subscription>)
    Subscription(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT(google-explicit-constructor)

    // The wire name of the kind ("trades") and the variant name ("Trades").
    std::string_view type_name() const;
    std::string_view variant_name() const;

    // Display form: trades(HYPE), candle(HYPE@1m), allMids(None), allMids(Some("x")),
    // userFills(<EIP-55 address>), activeAssetData(<address>,BTC), webData2(<address>,None).
    std::string to_string() const;
    // Debug form: Candle { coin: "HYPE", interval: "1m" }, AllMids { dex: None },
    // UserFills { user: 0x<lower-case hex> }.
    std::string debug_string() const;

    std::size_t hash() const;

    friend bool operator==(const Subscription&, const Subscription&) = default;
};

// The subscription object: `type` first, then the fields in declaration order, an absent `dex`
// left out. Compact, no whitespace.
void json_write(json::Writer& w, const Subscription& s);

// Internally tagged by `type` (anywhere among the keys, or first in the array form); the kind may
// also be given by its position 0 to 12 when read from a parsed value.
QUANDREL_JSON_READERS(Subscription);

inline std::ostream& operator<<(std::ostream& os, const Subscription& s) { return os << s.to_string(); }

}  // namespace quandrel::hypercore::types

template <>
struct std::hash<quandrel::hypercore::types::Subscription> {
    std::size_t operator()(const quandrel::hypercore::types::Subscription& s) const noexcept { return s.hash(); }
};

// "{}" gives the display form.
template <>
struct fmt::formatter<quandrel::hypercore::types::Subscription> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quandrel::hypercore::types::Subscription& s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
    }
};
