// Starts the three ingestion tasks of one engine run, each with its own sender of the engine's
// event channel: the 100 ms timer, the market-and-user stream consumer and the account-equity
// stream. They run detached; each ends when the engine channel is closed.
//
//   spawn_all(event_tx, user, start_ms, client, "BTC", testnet);
//
// Must be called from within the runtime's reach (it spawns on the global runtime unless given an
// executor). Nothing here looks at the engine's state.
#pragma once

#include "core/ingestion/equity_ws.hpp"
#include "core/ingestion/timer.hpp"
#include "core/ingestion/wall_clock.hpp"
#include "core/ingestion/websocket.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/hypercore/http/client.hpp"
#include "platform/rt.hpp"

#include <cstdint>
#include <string>

namespace kelvane::ingestion {

// Tests only: where the streams connect and how fast they give up and retry.
struct IngestionSettings {
    MarketSettings market;
    EquitySettings equity;
    WallClock clock;  // the timer's (the market task takes its own from `market`)
};

void spawn_all(EventSender event_tx, quandrel::eth::Address user, std::uint64_t start_ms,
               quandrel::hypercore::http::ClientHandle client, std::string coin, bool testnet);

void spawn_all(platform::rt::Executor executor, EventSender event_tx, quandrel::eth::Address user,
               std::uint64_t start_ms, quandrel::hypercore::http::ClientHandle client, std::string coin, bool testnet,
               IngestionSettings settings);

}  // namespace kelvane::ingestion
