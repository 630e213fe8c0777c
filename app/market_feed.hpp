// The market-price feed: the latest mid price of every coin the exchange quotes, for the back end
// and for the page.
//
// One task for the life of the process. It holds an exchange WebSocket of the selected network
// subscribed to allMids; every allMids message becomes a whole new coin-to-mid map that replaces
// the value of the mid-price watch channel (read by `get_mid_prices` through `AppState`) and is
// then sent to the page as the event "market-prices" (watch first, then event, so a command read
// after an event sees that map or a newer one). A network switch is noticed at the next allMids
// message (or, while the connection is not up, within a second): that message is dropped and,
// after a 2 s pause, a connection to the other network's endpoint replaces the old one.
// Connection losses are healed by the connection itself.
//
//   platform::rt::spawn(market_feed::run(app, std::move(mid_prices_tx)));   // from the setup hook
//
// The task owns the sending end of the mid-price channel: nobody else may publish on it.
#pragma once

#include "app/state.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/ws/connection.hpp"
#include "platform/rt.hpp"
#include "platform/shell/app.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::market_feed {

inline constexpr std::string_view kLogTarget = "velmora_app::market_feed";
// The event the page's market picker and dashboard listen to.
inline constexpr std::string_view kEvent = "market-prices";
// The pause between giving a connection up (its stream ended, or the network changed) and
// opening the next one.
inline constexpr std::chrono::milliseconds kReconnectPause{2000};
// How often a feed whose connection is not up looks at the selected network (while it streams,
// each allMids message does).
inline constexpr std::chrono::milliseconds kUnconnectedNetworkCheck{1000};

// Where the feed connects and how long it pauses. The defaults are the program's; only tests
// change them (the loopback fake's address, its CA, shorter waits).
struct Settings {
    // Runtime of the connection task; the global runtime when empty.
    std::optional<platform::rt::Executor> executor;
    // The WebSocket endpoint of a network; the exchange's own when empty.
    std::function<std::string(quandrel::hypercore::Chain)> endpoint;
    std::chrono::milliseconds reconnect_pause = kReconnectPause;
    std::chrono::milliseconds unconnected_network_check = kUnconnectedNetworkCheck;
    // The connection's test settings; none in the program.
    std::optional<quandrel::hypercore::ws::TestSettings> connection;
};

// The map of one allMids message: every coin with its mid as a 64-bit float; an entry whose
// price has no finite float form is left out. The message's dex plays no part.
MidPrices mid_prices_of(const quandrel::hypercore::types::Incoming::AllMids& message);

// The event payload: one JSON object from coin to number, in the map's own order.
std::string to_json(const MidPrices& mids);

// The task body; never returns.
platform::rt::Task<void> run(platform::shell::AppHandle app, MidPriceSender mid_prices_tx);
platform::rt::Task<void> run(platform::shell::AppHandle app, MidPriceSender mid_prices_tx, Settings settings);

}  // namespace velmora_app::market_feed
