// The exchange's WebSocket endpoint of each network: the host of the network's API with the path
// "/ws". Every WebSocket the system opens to the exchange (the engine's streams, the back end's
// market-price feed) starts from here.
//
//   ws::Connection connection(std::string(ws::websocket_url(Chain::Testnet)));
#pragma once

#include "exchange/hypercore/chain.hpp"

#include <string_view>

namespace quandrel::hypercore::ws {

// "wss://api.hyperliquid.xyz/ws" or "wss://api.hyperliquid-testnet.xyz/ws".
std::string_view websocket_url(Chain chain);

}  // namespace quandrel::hypercore::ws
