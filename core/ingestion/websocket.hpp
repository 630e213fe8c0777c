// The market and user streams of one coin, turned into engine events.
//
// `run_ws_consumer` holds one exchange `Connection` (self-healing) subscribed to the coin's
// trades, book, best bid and offer, asset context and 1m/5m/15m/30m candles, and to the account's
// fills and order updates; it converts every message (`MessageConverter`) and awaits the send of
// each event on the engine channel, reading nothing meanwhile. After every reconnect it fills the
// candle gap from the REST candle query before any later message is converted.
//
//   platform::rt::spawn(run_ws_consumer(event_tx, "BTC", user, start_ms, client, false));
//
// The task ends when the engine channel is closed (at its next send, or within `closed_poll`
// while the market is quiet); it then releases its connection.
#pragma once

#include "core/events/event.hpp"
#include "core/ingestion/timer.hpp"
#include "core/ingestion/wall_clock.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/http/client.hpp"
#include "exchange/hypercore/ws/connection.hpp"
#include "platform/rt.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::ingestion {

struct MarketSettings {
    // The WebSocket URL; empty: the exchange's endpoint of the network.
    std::string url;
    // Tests only: the connection's own settings (the loopback fake's CA, shorter waits).
    std::optional<quandrel::hypercore::ws::TestSettings> connection;
    // Tests only: the waits after an ended stream are divided by this (the log keeps the nominal).
    double backoff_scale = 1.0;
    // How often a quiet task looks whether the engine channel has closed.
    std::chrono::milliseconds closed_poll{250};
    WallClock clock;
};

// The ten subscriptions of every market connection, in the order they are sent.
std::vector<quandrel::hypercore::types::Subscription> market_subscriptions(const std::string& coin,
                                                                           const quandrel::eth::Address& user);

// The wait after the stream ended `ends` times in a row (1 for the first): 1 s, doubling, at most
// 30 s; never reset for the life of the task.
std::uint64_t stream_backoff_ms(std::uint32_t ends);

platform::rt::Task<void> run_ws_consumer(EventSender event_tx, std::string coin, quandrel::eth::Address user,
                                         std::uint64_t start_ms, quandrel::hypercore::http::ClientHandle client,
                                         bool testnet, MarketSettings settings = {});

}  // namespace kelvane::ingestion
