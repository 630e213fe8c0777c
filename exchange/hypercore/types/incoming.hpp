// One message of the exchange's WebSocket server: the payload of one channel.
//
// On the wire a message is an object with the members `channel` (the name) and `data` (the
// payload), in either order, or an array of name and payload. decode_incoming turns one text frame
// into one Incoming or one error; nothing partial is ever given.
//
// The exchange sends `channel` first; the payload is then read in the same pass straight into its
// record. A payload that comes before its name is parsed into a buffered copy first and read from
// that by the same rules. A userEvents payload is always buffered: its kinds are tried in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "exchange/decimal/decimal.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/types/active_asset_data.hpp"
#include "exchange/hypercore/types/asset_context.hpp"
#include "exchange/hypercore/types/bbo.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "exchange/hypercore/types/fill.hpp"
#include "exchange/hypercore/types/l2_book.hpp"
#include "exchange/hypercore/types/order_update.hpp"
#include "exchange/hypercore/types/outgoing.hpp"
#include "exchange/hypercore/types/trade.hpp"
#include "exchange/hypercore/types/user_event.hpp"
#include "exchange/hypercore/types/user_twap_history.hpp"
#include "exchange/hypercore/types/user_twap_slice_fills.hpp"
#include "exchange/json/error.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/value.hpp"

namespace quandrel::hypercore::types {

struct Incoming {
    // The sixteen channels, in the order of the payload alternatives below.
    enum class Channel : std::uint8_t {
        SubscriptionResponse,
        Bbo,
        L2Book,
        Candle,
        AllMids,
        Trades,
        OrderUpdates,
        UserFills,
        UserEvents,
        UserTwapSliceFills,
        UserTwapHistory,
        ActiveAssetCtx,
        ActiveAssetData,
        WebData2,
        Ping,
        Pong,
    };
    static constexpr std::size_t kChannelCount = 16;
    static constexpr std::array<std::string_view, kChannelCount> kChannelNames{
        "subscriptionResponse", "bbo",    "l2Book",           "candle",          "allMids",
        "trades",               "orderUpdates", "userFills",  "userEvents",      "userTwapSliceFills",
        "userTwapHistory",      "activeAssetCtx", "activeAssetData", "webData2", "ping",
        "pong"};

    // The mid prices of all coins; a coin given twice keeps its last price.
    struct AllMids {
        std::optional<std::string> dex;
        std::unordered_map<std::string, Decimal> mids;
        friend bool operator==(const AllMids&, const AllMids&) = default;
    };
    // Fills of one account; the first message after subscribing is the snapshot.
    struct UserFills {
        bool is_snapshot = false;
        eth::Address user;
        std::vector<Fill> fills;
        friend bool operator==(const UserFills&, const UserFills&) = default;
    };
    // The asset context of one coin.
    struct ActiveAssetCtx {
        std::string coin;
        AssetContext ctx;
        friend bool operator==(const ActiveAssetCtx&, const ActiveAssetCtx&) = default;
    };
    // The front end's aggregate: `dex`, and every other member kept whole in `extra` (a JSON
    // object; a key given twice keeps its last value).
    struct WebData2 {
        std::optional<std::string> dex;
        json::Value extra = json::Value(json::Object{});
        friend bool operator==(const WebData2&, const WebData2&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        friend bool operator==(const Pong&, const Pong&) = default;
    };

    using Payload = std::variant<Outgoing,                  // subscriptionResponse: the echoed request
                                 types::Bbo,                // bbo
                                 types::L2Book,             // l2Book
                                 types::Candle,             // candle
                                 AllMids,                   // allMids
                                 std::vector<Trade>,        // trades
                                 std::vector<OrderUpdate<>>,  // orderUpdates
                                 UserFills,                 // userFills
                                 UserEvent,                 // userEvents
                                 types::UserTwapSliceFills, // userTwapSliceFills
                                 types::UserTwapHistory,    // userTwapHistory
                                 ActiveAssetCtx,            // activeAssetCtx
                                 types::ActiveAssetData,    // activeAssetData
                                 WebData2,                  // webData2
                                 Ping,                      // ping
                                 Pong>;                     // pong
    static_assert(std::variant_size_v<Payload> == kChannelCount);

    Payload payload;

    Channel channel() const { return static_cast<Channel>(payload.index()); }
    std::string_view channel_name() const { return kChannelNames[payload.index()]; }

    friend bool operator==(const Incoming&, const Incoming&) = default;
};
QUANDREL_JSON_READERS(Incoming);

// Decodes one text frame: exactly one message, with only JSON whitespace around it.
json::Result<Incoming> decode_incoming(std::string_view frame);

}  // namespace quandrel::hypercore::types
