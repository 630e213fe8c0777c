#include "app/market_feed.hpp"

#include "app/network.hpp"
#include "exchange/hypercore/ws/endpoint.hpp"
#include "exchange/json/writer.hpp"
#include "platform/log.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <variant>

namespace velmora_app::market_feed {

namespace {

namespace ws = quandrel::hypercore::ws;
namespace types = quandrel::hypercore::types;
using quandrel::hypercore::Chain;
using platform::rt::Task;

ws::Connection connect(const Settings& settings, Chain chain) {
    std::string url = settings.endpoint ? settings.endpoint(chain) : std::string(ws::websocket_url(chain));
    platform::rt::Executor executor =
        settings.executor ? *settings.executor : platform::rt::Runtime::global().executor();
    if (settings.connection) return ws::Connection(std::move(executor), std::move(url), *settings.connection);
    return ws::Connection(std::move(executor), std::move(url));
}

// Replaces the watched map, then tells the page.
void publish(const platform::shell::AppHandle& app, MidPriceSender& mid_prices_tx,
             const types::Incoming::AllMids& message) {
    MidPrices mids = mid_prices_of(message);
    std::string payload = to_json(mids);
    mid_prices_tx.send(std::move(mids));
    app.emit_json(std::string(kEvent), std::move(payload));
}

// Whether the selected network has moved away from `chain`; logs the switch when it has.
bool network_changed(Chain chain) {
    if (network::chain() == chain) return false;
    platform::log::info(kLogTarget, "network changed, reconnecting market feed");
    return true;
}

// Streams one connection until it ends or the network changes away from `chain`. While the
// connection is not up no message can bring the change to light, so then the network is also
// looked at every `settings.unconnected_network_check`: a feed whose network cannot be reached
// still follows the page's switch to the other one.
Task<void> stream(const platform::shell::AppHandle& app, MidPriceSender& mid_prices_tx, ws::Connection& connection,
                  Chain chain, const Settings& settings) {
    bool connected = false;
    for (;;) {
        std::optional<ws::Event> event;
        if (connected) {
            event = co_await connection.next();
        } else {
            auto ready = co_await platform::rt::select_biased(connection.events(),
                                                              platform::rt::after(settings.unconnected_network_check));
            if (ready.index() == 1) {
                if (network_changed(chain)) co_return;
                continue;
            }
            event = std::move(std::get<0>(ready));
        }
        if (!event) co_return;
        if (event->connected()) {
            connected = true;
            platform::log::info(kLogTarget, "market feed connected");
        } else if (event->disconnected()) {
            connected = false;
            platform::log::warn(kLogTarget, "market feed disconnected");
        } else if (const auto* message = event->message()) {
            const auto* mids = std::get_if<types::Incoming::AllMids>(&message->incoming.payload);
            if (mids == nullptr) continue;
            if (network_changed(chain)) co_return;
            publish(app, mid_prices_tx, *mids);
        }
    }
}

}  // namespace

MidPrices mid_prices_of(const types::Incoming::AllMids& message) {
    MidPrices mids;
    mids.reserve(message.mids.size());
    for (const auto& [coin, mid] : message.mids) {
        const double value = mid.to_f64();
        if (std::isfinite(value)) mids.emplace(coin, value);
    }
    return mids;
}

std::string to_json(const MidPrices& mids) {
    quandrel::json::Writer w;
    w.begin_object();
    for (const auto& [coin, mid] : mids) {
        w.key(coin);
        w.number(mid);
    }
    w.end_object();
    return std::move(w).take();
}

Task<void> run(platform::shell::AppHandle app, MidPriceSender mid_prices_tx) {
    Settings settings;
#ifdef VELMORA_TEST_BUILD
    // The test build of the program never reaches the exchange: its feed goes to the loopback
    // address a test names, or to a loopback port where nothing listens.
    settings.endpoint = [](quandrel::hypercore::Chain) {
        const char* endpoint = std::getenv("VELMORA_TEST_EXCHANGE_WS");
        return std::string(endpoint != nullptr ? endpoint : "ws://127.0.0.1:9/ws");
    };
#endif
    co_await run(std::move(app), std::move(mid_prices_tx), std::move(settings));
}

Task<void> run(platform::shell::AppHandle app, MidPriceSender mid_prices_tx, Settings settings) {
    for (;;) {
        const Chain chain = network::chain();
        ws::Connection connection = connect(settings, chain);
        connection.subscribe(types::Subscription::AllMids{});
        co_await stream(app, mid_prices_tx, connection, chain, settings);
        // The old connection stays open through the pause and ends with this scope.
        co_await platform::rt::sleep(settings.reconnect_pause);
    }
}

}  // namespace velmora_app::market_feed
