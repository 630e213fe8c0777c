// The engine against the loopback fake exchange, shared by the engine's test files: one engine
// of coin "BTC" (asset 3, five size decimals, one price decimal) whose order manager reaches the
// REST fake, the telemetry channel's receiver, a log capture, and helpers that dispatch events,
// warm the engine up, script the fake's account and count what it received. `start_user_stream`
// adds the user stream as the live engine receives it: frames pushed on the WebSocket fake go
// through the market consumer, and `deliver` dispatches what they became.
//
//   TEST_F(EngineTest, Something) {
//       std::uint64_t ts = warm_up();
//       start_user_stream();
//       deliver(user_fill("Open Long", 100.0, 0.5, ts / 1000, 1));
//   }
#pragma once

#include "core/engine/dispatch.hpp"
#include "core/ingestion/websocket.hpp"
#include "platform/log.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine_fixture {

using namespace std::chrono_literals;
using kelvane::delta::Direction;
using kelvane::engine::Engine;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::events::RsiInterval;
using kelvane::orders::ExitReason;
using kelvane::orders::OrderEvent;
using kelvane::telemetry::TelemetryEvent;
using fake_exchange::RestReply;
using fake_exchange::RestServer;
using fake_exchange::account_state;
namespace eth = quandrel::eth;
namespace http = quandrel::hypercore::http;
namespace rt = platform::rt;

constexpr std::uint64_t T0 = 1'765'000'100'000'000;

inline Event trade(std::uint64_t ts, double price, double size, kelvane::events::Side side, std::uint64_t tid) {
    ExternalEvent::Trade t;
    t.timestamp = ts;
    t.price = price;
    t.size = size;
    t.side = side;
    t.tid = tid;
    return Event{ExternalEvent{t}};
}
// The exchange's answer to an order that filled at once.
inline std::string filled_answer(std::string_view size, std::string_view price, std::uint64_t oid) {
    return fmt::format(R"({{"status":"ok","response":{{"type":"order","data":{{"statuses":[{{"filled":{{"totalSz":"{}","avgPx":"{}","oid":{}}}}}]}}}}}})",
                       size, price, oid);
}

inline Event tick(std::uint64_t ts) { return Event{Event::Tick{ts}}; }

// A userFills frame of one own fill of "BTC" ("Open Long", "Close Long", ...) at exchange time
// `time_ms`, with trade id `tid`, of exchange order `oid` placed with client order id `cloid`
// (none: a fill without one).
inline std::string user_fill(std::string_view dir, double px, double sz, std::uint64_t time_ms, std::uint64_t tid,
                             std::uint64_t oid = 9, std::optional<quandrel::hypercore::types::Cloid> cloid = {}) {
    const bool buy = dir == "Open Long" || dir == "Close Short";
    const std::string cloid_field = cloid ? fmt::format(R"(,"cloid":"{}")", cloid->to_string()) : std::string();
    return fmt::format(
        R"({{"channel":"userFills","data":{{"isSnapshot":false,"user":"0x00000000000000000000000000000000000000aa","fills":[)"
        R"({{"coin":"BTC","px":"{}","sz":"{}","side":"{}","time":{},"startPosition":"0","dir":"{}","closedPnl":"0",)"
        R"("hash":"0x","oid":{},"crossed":true,"fee":"0","tid":{}{},"feeToken":"USDC"}}]}}}})",
        px, sz, buy ? "B" : "A", time_ms, dir, oid, tid, cloid_field);
}

// What the fake received: order actions, cancels and account-state queries.
struct Sent {
    std::size_t orders = 0;
    std::size_t cancels = 0;
    std::size_t account_queries = 0;
};

class EngineTest : public ::testing::Test {
protected:
    RestServer server;
    std::shared_ptr<const eth::PrivateKey> key = std::make_shared<const eth::PrivateKey>(
        *eth::PrivateKey::from_hex("0x4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d"));
    rt::Channel<TelemetryEvent> telemetry = rt::unbounded<TelemetryEvent>();
    std::unique_ptr<Engine> engine;
    platform::log::Capture logs;
    std::uint64_t tid = 1;

    void SetUp() override {
        server.exchange().add_known_signer(eth::Address(key->address()));
        new_engine();
    }

    // A fresh engine, with a telemetry channel of its own, against the same fake.
    void new_engine() {
        telemetry = rt::unbounded<TelemetryEvent>();
        platform::net::HttpClientOptions options;
        options.timeout = 10s;
        auto client = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet, server.base_url(), options);
        ASSERT_TRUE(client.ok());
        kelvane::orders::OrderManagerSettings s;
        s.coin = "BTC";
        s.user = *eth::Address::from_hex("0x00000000000000000000000000000000000000aa");
        s.asset = 3;
        s.size_decimals = 5;
        s.max_price_decimals = 1;
        s.first_order_id = 1000;
        kelvane::orders::OrderManager orders(*client, key, s);
        engine = std::make_unique<Engine>(kelvane::config::EngineConfig(40.0), false, std::move(orders),
                                          std::move(telemetry.tx), "BTC");
    }

    void dispatch(Event e) { rt::block_on(engine->dispatch(std::move(e))); }

    // The entry the strategy makes for a long setup (by default at 100.05, size 1, stop 99.8): its
    // intent queued and the strategy Entering since `ts`.
    void queue_long_entry(std::uint64_t ts, double price = 100.05, double size = 1.0, double stop = 99.8) {
        kelvane::strategy::PositionParams params;
        params.notional = price * size;
        params.size_btc = size;
        const kelvane::strategy::SignalSnapshot signal{Direction::Long, kelvane::engine::setups::SetupPattern::SweepReversal,
                                                       kelvane::engine::setups::Confidence::High};
        engine->strategy().intents().push_back(kelvane::orders::OrderIntent{
            kelvane::orders::OrderIntent::Enter{Direction::Long, price, size, stop, params, signal}});
        engine->strategy().state().kind =
            kelvane::strategy::PositionState::Entering{params, price, size, stop, ts, signal, Direction::Long};
    }

    // The entry the strategy makes for a long setup, drained (and sent) by a tick at `ts`.
    void enter_long(std::uint64_t ts, double price = 100.0, double size = 0.5) {
        queue_long_entry(ts, price, size, price - 0.25);
        dispatch(tick(ts));
    }

    // The account the fake reports to clearinghouseState queries: `szi` of "BTC" at `entry_px`.
    void set_account(std::string_view szi, std::string_view entry_px) {
        server.exchange().set_info_reply("clearinghouseState",
                                         {200, "application/json", account_state("BTC", szi, entry_px)});
    }

    // What the fake has received so far.
    Sent sent() {
        Sent s;
        for (const auto& call : server.exchange().exchange_calls()) {
            if (call.action_type == "order") ++s.orders;
            if (call.action_type == "cancel" || call.action_type == "cancelByCloid") ++s.cancels;
        }
        for (const auto& body : server.exchange().info_bodies())
            if (body.find(R"("type":"clearinghouseState")") != std::string::npos) ++s.account_queries;
        return s;
    }

    // Alternating buys and sells around 100 every 100 ms until the gate opens; returns the time
    // of the last trade.
    std::uint64_t warm_up(std::uint64_t from = T0) {
        std::uint64_t ts = from;
        for (int i = 0; i < 5000 && !engine->warmed_up(); ++i) {
            ts += 100'000;
            const double price = 100.0 + 0.05 * ((i % 7) - 3);
            dispatch(trade(ts, price, 0.5, i % 2 ? kelvane::events::Side::A : kelvane::events::Side::B, tid++));
        }
        EXPECT_TRUE(engine->warmed_up());
        return ts;
    }

    std::vector<TelemetryEvent> sent_telemetry() {
        std::vector<TelemetryEvent> out;
        while (auto e = telemetry.rx.try_recv()) out.push_back(std::move(*e));
        return out;
    }
    std::vector<kelvane::telemetry::ClosedTrade> closed_trades() {
        std::vector<kelvane::telemetry::ClosedTrade> out;
        for (auto& e : sent_telemetry())
            if (e.trade()) out.push_back(*e.trade());
        return out;
    }

    // ---- the user stream ----
    static constexpr const char* kUser = "0x00000000000000000000000000000000000000aa";
    struct UserStream {
        rt::Runtime runtime{1};
        fake_exchange::FakeExchange ws;
        std::optional<rt::Receiver<Event>> events;
        rt::JoinHandle<void> task;
        ~UserStream() {
            events.reset();  // the consumer ends at its next look at the closed channel
            if (task.valid()) (void)ws.wait_until([&] { return task.is_finished(); });
            runtime.shutdown();
        }
    };
    std::unique_ptr<UserStream> stream;

    void start_user_stream() {
        stream = std::make_unique<UserStream>();
        platform::net::HttpClientOptions options;
        options.timeout = 10s;
        auto client = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet, server.base_url(), options);
        ASSERT_TRUE(client.ok());
        auto [tx, rx] = rt::bounded<Event>(1024);
        stream->events.emplace(std::move(rx));
        kelvane::ingestion::MarketSettings settings;
        settings.url = stream->ws.ws_url();
        settings.connection = quandrel::hypercore::ws::TestSettings{};
        settings.closed_poll = 20ms;
        stream->task = rt::spawn(stream->runtime.executor(),
                                 kelvane::ingestion::run_ws_consumer(std::move(tx), "BTC", *eth::Address::from_hex(kUser),
                                                                     T0 / 1000 - 60'000, *client, false,
                                                                     std::move(settings)));
        ASSERT_TRUE(stream->ws.wait_until([&] {
            const auto m = stream->ws.messages();
            return std::count_if(m.begin(), m.end(), [](const std::string& t) {
                       return t.find(R"("type":"orderUpdates")") != std::string::npos;
                   }) > 0;
        }));
    }

    // Pushes `frame` on the user stream and dispatches the `events` it becomes, in order.
    void deliver(std::string frame, int events = 1) {
        ASSERT_TRUE(stream) << "start_user_stream first";
        stream->ws.send_text(std::move(frame));
        for (int i = 0; i < events; ++i) {
            auto event = rt::block_on(stream->runtime, rt::timeout(30s, stream->events->recv()));
            ASSERT_TRUE(event && *event) << "the frame became no event";
            dispatch(std::move(**event));
        }
    }
};

}  // namespace engine_fixture
