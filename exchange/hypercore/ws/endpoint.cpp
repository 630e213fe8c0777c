/*
 * Picks the exchange's WebSocket address; any chain other than Mainnet gets the testnet one.
 */
#include "exchange/hypercore/ws/endpoint.hpp"

namespace quandrel::hypercore::ws {

std::string_view websocket_url(Chain chain) {
    return chain == Chain::Mainnet ? "wss://api.hyperliquid.xyz/ws" : "wss://api.hyperliquid-testnet.xyz/ws";
}

}  // namespace quandrel::hypercore::ws
