/*
 * Runs two nested loops: the outer one opens a connection and, when its stream ends, waits out a
 * growing backoff before opening another; the inner one handles stream items one at a time. A
 * message goes through the converter, together with the open-candle table, into a buffer and from
 * there to the engine channel. A disconnect only records the time, and the next connect turns it
 * into REST queries whose closed candles enter the same table's record. A refused send, or a
 * closed channel noticed while idle, ends the task.
 */
#include "core/ingestion/websocket.hpp"

#include "core/ingestion/convert.hpp"
#include "core/ingestion/open_candles.hpp"
#include "exchange/hypercore/ws/endpoint.hpp"
#include "platform/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace kelvane::ingestion {

namespace rt = platform::rt;
namespace types = quandrel::hypercore::types;
namespace hws = quandrel::hypercore::ws;
using events::Event;
using events::ExternalEvent;
using events::RsiInterval;
using platform::log::field;

std::vector<types::Subscription> market_subscriptions(const std::string& coin, const quandrel::eth::Address& user) {
    using S = types::Subscription;
    // The four candle intervals match the rows of `kBackfill`; one added here alone would keep its
    // gaps after a reconnect.
    return {
        S::Trades{coin},       S::L2Book{coin},         S::Bbo{coin},          S::ActiveAssetCtx{coin},
        S::Candle{coin, "1m"}, S::Candle{coin, "5m"},   S::Candle{coin, "15m"}, S::Candle{coin, "30m"},
        S::UserFills{user},    S::OrderUpdates{user},
    };
}

std::uint64_t stream_backoff_ms(std::uint32_t ends) {
    std::uint64_t wait = 1000;
    // One end leaves 1,000 ms; five give 16,000, and the sixth would give 32,000 but is held at
    // 30,000. The loop stops at the limit, so a large count costs no extra rounds.
    for (std::uint32_t i = 1; i < ends && wait < 30'000; ++i) wait = std::min<std::uint64_t>(wait * 2, 30'000);
    return wait;
}

namespace {

// One row of the candle backfill after a reconnect.
struct BackfillRow {
    types::CandleInterval interval;
    RsiInterval rsi;
    // Times `length_ms`, this sets how far before the disconnect the query starts: 100 one-minute
    // candles make 6,000,000 ms.
    std::uint64_t count;
    std::uint64_t length_ms;
};
constexpr std::array<BackfillRow, 4> kBackfill{{
    {types::CandleInterval::OneMinute, RsiInterval::OneMinute, 100, 60'000},
    {types::CandleInterval::FiveMinutes, RsiInterval::FiveMinutes, 100, 300'000},
    {types::CandleInterval::FifteenMinutes, RsiInterval::FifteenMinutes, 50, 900'000},
    {types::CandleInterval::ThirtyMinutes, RsiInterval::ThirtyMinutes, 50, 1'800'000},
}};

// The market task. It alone owns its state: the converter (with the fill ids seen, for its whole
// life) and the time of the last disconnect.
class MarketTask {
public:
    MarketTask(EventSender event_tx, std::string coin, quandrel::eth::Address user, std::uint64_t start_ms,
               quandrel::hypercore::http::ClientHandle client, bool testnet, MarketSettings settings)
        : event_tx_(std::move(event_tx)),
          user_(user),
          client_(std::move(client)),
          testnet_(testnet),
          settings_(std::move(settings)),
          converter_(std::move(coin), start_ms) {}

    rt::Task<void> run();

private:
    std::string url() const {
        if (!settings_.url.empty()) return settings_.url;
        return std::string(hws::websocket_url(testnet_ ? quandrel::hypercore::Chain::Testnet
                                                       : quandrel::hypercore::Chain::Mainnet));
    }
    rt::Task<bool> consume_stream();
    rt::Task<bool> backfill(std::uint64_t disconnect_ms);

    EventSender event_tx_;
    quandrel::eth::Address user_;
    quandrel::hypercore::http::ClientHandle client_;
    bool testnet_;
    MarketSettings settings_;
    MessageConverter converter_;
    // Start of the gap still to be filled, in ms; empty when none is pending.
    std::optional<std::uint64_t> disconnect_ms_;
    // The open candles of the current connection, and what every connection fed.
    OpenCandles candles_;
    std::vector<Event> converted_;
};

// Fills the candles closed since `disconnect_ms`; false when the engine channel refused one. The
// candle still forming now is left to the live stream, which reports it once it is complete.
rt::Task<bool> MarketTask::backfill(std::uint64_t disconnect_ms) {
    std::uint64_t now = now_ms(settings_.clock);
    // A wall clock set back since the disconnect gives a gap of 0 instead of an unsigned wrap.
    std::uint64_t gap_secs = (now > disconnect_ms ? now - disconnect_ms : 0) / 1000;
    platform::log::warn(kWebsocketTarget, "WebSocket reconnected — backfilling missed candles",
                        {field("gap_secs", gap_secs)});
    for (const auto& row : kBackfill) {
        std::uint64_t span = row.count * row.length_ms;
        // Held at 0 because the subtraction is unsigned: a disconnect at 5,000,000 ms on a fake
        // clock is less than the 6,000,000 ms span of the one-minute row.
        std::uint64_t start = disconnect_ms > span ? disconnect_ms - span : 0;
        auto interval_name = events::debug_text(row.rsi);
        // A missing client or a failed query costs only that interval its candles; the other rows
        // are still tried and the live stream goes on.
        if (!client_) {
            platform::log::error(kWebsocketTarget, "candle backfill failed",
                                 {field("error", "no REST client"), field("hc_interval", interval_name),
                                  field("gap_secs", gap_secs)});
            continue;
        }
        auto reply = co_await client_->candle_snapshot(converter_.coin(), row.interval, start, now);
        if (!reply.ok()) {
            platform::log::error(kWebsocketTarget, "candle backfill failed",
                                 {field("error", reply.error().to_string()), field("hc_interval", interval_name),
                                  field("gap_secs", gap_secs)});
            continue;
        }
        std::uint32_t backfilled = 0;
        for (const auto& candle : reply.value()) {
            // Keeps closes from the disconnect up to, but not including, `now`. The earlier
            // candles in the reply closed before the gap, and a later close belongs to a candle
            // still forming.
            if (candle.T < disconnect_ms || candle.T >= now) continue;
            auto close = to_f64(candle.c);
            // The close is parsed first, since `take_backfilled` records the candle as fed: an
            // unreadable close must not block the same candle from arriving by the stream.
            if (!close || !candles_.take_backfilled(row.rsi, candle.T)) continue;
            Event event{ExternalEvent{ExternalEvent::Candle{candle.T * 1000, *close, row.rsi}}};
            if (!co_await event_tx_.send(std::move(event))) co_return false;
            ++backfilled;
        }
        platform::log::info(kWebsocketTarget, "candle backfill complete",
                            {field("backfilled", backfilled), field("hc_interval", interval_name),
                             field("gap_secs", gap_secs)});
    }
    // Drops the candles left open at the disconnect. Their last close may be stale, and where the
    // backfill missed one, the next update would otherwise report it as complete.
    candles_.clear();
    co_return true;
}

// One connection: true when its stream ended, false when the engine channel is closed.
rt::Task<bool> MarketTask::consume_stream() {
    auto executor = co_await boost::asio::this_coro::executor;
    // Local to this coroutine, so each call opens a fresh connection and each return destroys it.
    std::optional<hws::Connection> connection;
    if (settings_.connection) {
        connection.emplace(executor, url(), *settings_.connection);
    } else {
        connection.emplace(executor, url());
    }
    for (auto& subscription : market_subscriptions(converter_.coin(), user_)) connection->subscribe(subscription);
    // The previous connection's forming candles go, but the record of fed closes stays, so a new
    // connection cannot feed an old candle again.
    candles_.clear();

    for (;;) {
        auto ready = co_await rt::select_biased(connection->events(), rt::after(settings_.closed_poll));
        // Index 1 is the timeout. In a quiet market no send would reveal a closed channel, so it
        // is asked directly.
        if (ready.index() == 1) {
            if (event_tx_.is_closed()) co_return false;
            continue;
        }
        auto& item = std::get<0>(ready);
        // An empty item means the stream is over and sends `run` to its backoff. A disconnect
        // arrives as an item and stays in this loop.
        if (!item) co_return true;
        if (item->disconnected()) {
            disconnect_ms_ = now_ms(settings_.clock);
            platform::log::warn(kWebsocketTarget, "WebSocket disconnected, awaiting reconnect");
        } else if (item->connected()) {
            // Empties the member while reading it, so a recorded disconnect is backfilled at most
            // once.
            auto since = std::exchange(disconnect_ms_, std::nullopt);
            if (!since) {
                platform::log::info(kWebsocketTarget, "WebSocket connected (initial)");
            } else if (!co_await backfill(*since)) {
                co_return false;
            }
        } else if (auto* message = item->message()) {
            converter_.convert(std::move(message->incoming), candles_, now_us(settings_.clock), converted_);
            for (auto& event : converted_) {
                if (!co_await event_tx_.send(std::move(event))) co_return false;
            }
            // Clearing keeps the vector's storage for the next message.
            converted_.clear();
        }
    }
}

rt::Task<void> MarketTask::run() {
    std::uint32_t ends = 0;
    for (;;) {
        if (!co_await consume_stream()) co_return;
        // The next connection is a new object, but this time makes its first connect count as a
        // reconnect and trigger the backfill.
        disconnect_ms_ = now_ms(settings_.clock);
        if (event_tx_.is_closed()) {
            platform::log::info(kWebsocketTarget, "WebSocket consumer shutting down (engine channel closed)");
            co_return;
        }
        // Keeps the counter from ever wrapping to 0, which would shorten the wait; the backoff is
        // already flat from 6 on.
        if (ends < 64) ++ends;
        std::uint64_t backoff_ms = stream_backoff_ms(ends);
        platform::log::warn(kWebsocketTarget, "WebSocket stream terminated, reconnecting",
                            {field("backoff_ms", backoff_ms)});
        // With a scale of 10, a nominal 1,000 ms sleeps 100 ms; fractional milliseconds survive
        // until the cast to the clock's unit.
        co_await rt::sleep(std::chrono::duration_cast<rt::Clock::duration>(std::chrono::duration<double, std::milli>(
            static_cast<double>(backoff_ms) / settings_.backoff_scale)));
    }
}

}  // namespace

rt::Task<void> run_ws_consumer(EventSender event_tx, std::string coin, quandrel::eth::Address user,
                               std::uint64_t start_ms, quandrel::hypercore::http::ClientHandle client, bool testnet,
                               MarketSettings settings) {
    // The task object lives in this coroutine's frame, so it outlasts every suspension of `run`,
    // which works on its members.
    MarketTask task(std::move(event_tx), std::move(coin), user, start_ms, std::move(client), testnet,
                    std::move(settings));
    co_await task.run();
}

}  // namespace kelvane::ingestion
