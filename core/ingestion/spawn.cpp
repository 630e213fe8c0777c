/*
 * Launches three detached coroutines that feed one event channel; the short overload supplies the
 * global executor and default settings to the full one.
 */
#include "core/ingestion/spawn.hpp"

#include <utility>

namespace kelvane::ingestion {

void spawn_all(EventSender event_tx, quandrel::eth::Address user, std::uint64_t start_ms,
               quandrel::hypercore::http::ClientHandle client, std::string coin, bool testnet) {
    spawn_all(platform::rt::Runtime::global().executor(), std::move(event_tx), user, start_ms, std::move(client),
              std::move(coin), testnet, IngestionSettings{});
}

// `event_tx` and `coin` are copied into the earlier tasks and moved only into the last one that
// takes them. Moving either sooner would hand a later task a moved-from value, so a task added
// after the third must take over that move.
void spawn_all(platform::rt::Executor executor, EventSender event_tx, quandrel::eth::Address user,
               std::uint64_t start_ms, quandrel::hypercore::http::ClientHandle client, std::string coin, bool testnet,
               IngestionSettings settings) {
    // The join handles are dropped: nobody waits for the tasks.
    (void)platform::rt::spawn(executor, run_timer(event_tx, settings.clock));
    (void)platform::rt::spawn(executor, run_ws_consumer(event_tx, coin, user, start_ms, std::move(client), testnet,
                                                        std::move(settings.market)));
    (void)platform::rt::spawn(executor, run_equity_ws(std::move(event_tx), user, std::move(coin), testnet,
                                                      std::move(settings.equity)));
}

}  // namespace kelvane::ingestion
