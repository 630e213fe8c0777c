// The back end's one managed state: registered with the window shell once at start-up and
// shared by reference with every command for the life of the process.
#pragma once

#include "app/db.hpp"
#include "app/engine_handle.hpp"
#include "platform/rt/mutex.hpp"
#include "platform/rt/watch.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace velmora_app {

// Coin name, as the exchange spells it, to its latest mid price.
using MidPrices = std::unordered_map<std::string, double>;
using MidPriceSender = platform::rt::WatchSender<MidPrices>;
using MidPriceReceiver = platform::rt::WatchReceiver<MidPrices>;

struct AppState {
    AppState(std::shared_ptr<Database> database, MidPriceReceiver mid_price_receiver)
        : db(std::move(database)), mid_prices(std::move(mid_price_receiver)) {}

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The one database connection; clones of the handle go to the telemetry writers.
    std::shared_ptr<Database> db;
    // The engine slot: empty while no engine runs. Lock order: this slot first, then at most one
    // of the database, the network setting or the engine's snapshot watch.
    platform::rt::AsyncMutex<std::optional<EngineHandle>> engine;
    // The latest mid prices, replaced whole by the market-price feed; empty until its first update.
    MidPriceReceiver mid_prices;
};

}  // namespace velmora_app
