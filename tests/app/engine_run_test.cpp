// One run with the real trading engine (against the loopback fake exchange) through the engine
// commands: start, the live snapshot of a published state, the signal-only switch, stop, and what
// the loop releases when it ends.
#include "app/commands/engine.hpp"
#include "app/commands/snapshot.hpp"
#include "app/commands/wallet.hpp"
#include "app/engine_task.hpp"
#include "app/state.hpp"
#include "core/engine/dispatch.hpp"
#include "platform/log.hpp"
#include "tests/app/temp_dir.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora_app {
namespace {

using namespace std::chrono_literals;
namespace rt = platform::rt;
namespace eth = quandrel::eth;
using kelvane::engine::Engine;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::telemetry::TelemetryEvent;

// Breaks the build, not a run, if the real engine stops meeting what LoopEngine asks of it.
static_assert(engine_task::LoopEngine<Engine>);

// Checks `done` before looking at the deadline, so a condition that already holds returns without
// sleeping. `done` runs about once a millisecond on the calling thread, and one that blocks is not
// cut short by the 30 s limit.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the test keeps of the run its engine start built: the ingestion's side of the event
// channel, the telemetry channel's receiver and a receiver of the engine's snapshots.
struct RealRun {
    rt::Sender<Event> events;
    rt::Receiver<TelemetryEvent> telemetry;
    // Empty until start_real has subscribed to the engine, so it may be dereferenced only after a
    // successful start.
    std::optional<rt::WatchReceiver<kelvane::telemetry::IndicatorSnapshot>> snapshots;
};

// Builds the order manager and the engine by hand, keeps the test's channel ends in `kept`, and
// hands the rest to launch. `server` and `kept` are references held by a coroutine, so both must
// outlive the task; the key and the coin are taken by value and live in its frame.
rt::Task<quandrel::Fallible<engine_task::EngineRun>> start_real(fake_exchange::RestServer& server,
                                                                std::shared_ptr<const eth::PrivateKey> key,
                                                                RealRun& kept, std::string coin, double max_leverage) {
    platform::net::HttpClientOptions options;
    options.timeout = 10s;
    auto client = quandrel::hypercore::http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet,
                                                                         server.base_url(), options);
    // Leaves before `kept` is touched, so after this failure its snapshot receiver is still empty.
    if (!client.ok()) co_return quandrel::Fallible<engine_task::EngineRun>::failure("no client");
    kelvane::orders::OrderManagerSettings settings;
    settings.coin = coin;
    settings.user = *eth::Address::from_hex("0x00000000000000000000000000000000000000aa");
    settings.asset = 3;
    settings.size_decimals = 5;
    settings.max_price_decimals = 1;
    settings.first_order_id = 1;
    settings.entry_timeout_us = engine_task::kEntryTimeoutUs;
    kelvane::orders::OrderManager orders(*client, std::move(key), settings);
    auto telemetry = rt::unbounded<TelemetryEvent>();
    // The coin is copied here and into the settings above, because it is moved away only in the
    // launch call.
    auto engine = std::make_unique<Engine>(engine_task::engine_config(max_leverage), false, std::move(orders),
                                           std::move(telemetry.tx), coin);
    auto events = rt::bounded<Event>(engine_task::kEventChannelCapacity);
    kept.events = std::move(events.tx);
    kept.telemetry = std::move(telemetry.rx);
    // Both subscriptions must come before launch, which takes the engine away. The test and the
    // run each get a receiver of their own.
    kept.snapshots.emplace(engine->subscribe());
    auto snapshot_rx = engine->subscribe();
    co_return engine_task::launch(std::move(engine), std::move(events.rx), std::move(snapshot_rx), std::move(coin));
}

TEST(EngineRun, RealEngineThroughTheCommands) {
    fake_exchange::RestServer server;
    auto key = std::make_shared<const eth::PrivateKey>(
        *eth::PrivateKey::from_hex("0x4b68843b8f0ddb962547b1458b41c776675272fbfc23b25ac655d5811cf76dad"));
    // Registered before the start, so the fake already knows the address of the key the order
    // manager is given.
    server.exchange().add_known_signer(eth::Address(key->address()));

    testing::TempDir dir;
    auto opened = Database::open(dir.path() / "velmora.db");
    ASSERT_TRUE(opened) << opened.error().message;
    auto [mids_tx, mids_rx] = rt::watch<MidPrices>({});
    auto state = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(mids_rx));
    auto core = std::make_shared<platform::shell::AppCore>();
    core->states.manage(state);
    platform::shell::AppHandle app(core);
    ASSERT_FALSE(commands::wallet::save_master_address(*state->db, "0x2222222222222222222222222222222222222222"));
    // Declared after the server, the state and the core, so it is destroyed before them, while
    // `kept` goes before the runtime.
    rt::Runtime runtime(2);
    platform::log::Capture logs;

    RealRun kept;
    // Takes the place of the application's own engine start. The database argument is ignored, and
    // the captures are references to this test's locals.
    const commands::engine::EngineStarter starter = [&](std::string coin, double max_leverage,
                                                        std::shared_ptr<Database>) {
        return start_real(server, key, kept, std::move(coin), max_leverage);
    };
    ASSERT_EQ(rt::block_on(runtime, commands::engine::start_bot(app, "BTC", 25.0, starter)), std::nullopt);
    EXPECT_TRUE(logs.contains("derived exit config from leverage", "velmora_app::engine_task"));

    // Before the engine's first publication: its initial snapshot.
    auto live = rt::block_on(runtime, commands::snapshot::get_live_snapshot(*state));
    ASSERT_TRUE(live);
    // Must be read before any event is sent: zero marks a snapshot that no event has stamped yet.
    EXPECT_EQ(live->timestamp, 0u);
    EXPECT_EQ(live->position_state, "no_position");
    EXPECT_EQ(live->direction, "Flat");
    EXPECT_FALSE(live->favorable_bps);

    // A best bid and offer publishes at once.
    constexpr std::uint64_t kTime = 1'765'000'100'000'000;
    ASSERT_TRUE(rt::block_on(runtime, kept.events.send(Event{ExternalEvent{ExternalEvent::Bbo{kTime, 99.0, 101.0}}})));
    // Without this wait the next read could still return the initial snapshot, with timestamp 0.
    ASSERT_TRUE(eventually([&] { return kept.snapshots->has_changed(); }));
    live = rt::block_on(runtime, commands::snapshot::get_live_snapshot(*state));
    ASSERT_TRUE(live);
    // The snapshot carries the event's own time, not the wall clock, so the comparison can be
    // exact.
    EXPECT_EQ(live->timestamp, kTime);
    EXPECT_EQ(live->trend_filter, "Ranging");

    ASSERT_EQ(rt::block_on(runtime, commands::engine::set_signal_only(*state, true)), std::nullopt);
    // Waits for the engine's own log line, which shows that the switch reached the engine and not
    // just the command.
    ASSERT_TRUE(eventually([&] { return logs.contains("signal_only mode changed", "kelvane::engine::dispatch"); }));
    const auto status = rt::block_on(runtime, commands::engine::get_status(*state));
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.signal_only);
    EXPECT_EQ(status.coin, "BTC");

    ASSERT_EQ(rt::block_on(runtime, commands::engine::stop_bot(*state)), std::nullopt);
    // The loop ends and drops the engine: the event channel, the snapshot watch and the telemetry
    // channel all close.
    ASSERT_TRUE(eventually([&] { return logs.contains("engine shut down cleanly", "velmora_app::engine_task"); }));
    // Polled, since the log line alone does not prove that the engine has been destroyed yet.
    ASSERT_TRUE(eventually([&] { return kept.snapshots->is_closed(); }));
    EXPECT_TRUE(kept.events.is_closed());
    // An empty result means the channel ended without handing out an event.
    EXPECT_EQ(rt::block_on(runtime, kept.telemetry.recv()), std::nullopt);
    const auto messages = logs.messages();
    const auto stop = std::find(messages.begin(), messages.end(), "stop command received");
    ASSERT_NE(stop, messages.end());
    // Searches from the stop message onwards, so a shutdown logged before the stop command would
    // not count.
    EXPECT_NE(std::find(stop, messages.end(), "engine shut down cleanly"), messages.end());
    // After the stop there is no live snapshot at all, rather than the last one published.
    EXPECT_EQ(rt::block_on(runtime, commands::snapshot::get_live_snapshot(*state)), std::nullopt);
}

}  // namespace
}  // namespace velmora_app
