/*
 * Runs a reconnect loop around one WebSocket and turns the account states it receives into equity
 * events. `run` calls `connect_and_consume`, which subscribes, starts a detached coroutine that
 * reads frames into a small channel, and then waits on that channel or a timer. Text frames go
 * through `on_text` and `equity_update_of` to the engine channel. The returned `Ended` tells `run`
 * whether to reconnect at once or after `back_off`. A closed engine channel is no error: it is
 * noticed on a timer wake, on a refused send or during the back-off, and `run` then finishes.
 */
#include "core/ingestion/equity_ws.hpp"

#include "core/ingestion/convert.hpp"
#include "exchange/hypercore/coin_dex.hpp"
#include "exchange/hypercore/ws/endpoint.hpp"
#include "exchange/hypercore/ws/wire.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/value.hpp"
#include "exchange/json/writer.hpp"
#include "platform/log.hpp"
#include "platform/net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

namespace kelvane::ingestion {

namespace rt = platform::rt;
namespace types = quandrel::hypercore::types;
namespace json = quandrel::json;
using platform::log::field;
using platform::net::WsClient;
using platform::net::WsError;
using platform::net::WsFrame;
using platform::net::WsFrameKind;

namespace {

// One received text frame: the channel's name and its payload, kept unread.
struct WsEnvelope {
    std::string channel;
    // Kept as a generic value because its shape depends on the channel; `on_text` gives it a type
    // only after checking the name.
    json::Value data;
};
// The payload of the "clearinghouseState" channel.
struct ClearinghouseData {
    types::ClearinghouseState clearinghouse_state;
};

const auto kEnvelope = json::record<WsEnvelope>("struct WsEnvelope", json::field("channel", &WsEnvelope::channel),
                                                json::field("data", &WsEnvelope::data));
const auto kClearinghouseData = json::record<ClearinghouseData>(
    "struct ClearinghouseData", json::field("clearinghouseState", &ClearinghouseData::clearinghouse_state));

// Envelopes are read from the frame's text, the account state from the envelope's buffered data.
bool json_read(json::TextSource& src, WsEnvelope& out) { return kEnvelope.read(src, out); }
bool json_read(json::ValueSource& src, ClearinghouseData& out) { return kClearinghouseData.read(src, out); }

using ReadResult = std::variant<WsFrame, WsError>;

// Reads the frames of one connection into `out` until it ends (its error is the last item) or
// nobody listens any more.
rt::Task<void> read_frames(std::shared_ptr<WsClient> client, rt::Sender<ReadResult> out) {
    for (;;) {
        ReadResult result = co_await client->read();
        // Must be worked out before the result is moved into the channel on the next line.
        bool end = std::holds_alternative<WsError>(result);
        // An error is sent first and ends the loop afterwards, so the consumer sees why the
        // connection ended. A false send means the receiver is gone.
        if (!co_await out.send(std::move(result)) || end) co_return;
    }
}

// Divides in floating point, then truncates to clock ticks: 2000 ms at a scale of 100 waits 20 ms.
rt::Clock::duration scaled(std::uint64_t ms, double scale) {
    return std::chrono::duration_cast<rt::Clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(ms) / scale));
}

// How one connection ended: cleanly (`error` empty), or with an error.
struct Ended {
    // Also empty when the connection was given up because the engine channel closed.
    std::optional<std::string> error;
    std::optional<rt::Clock::time_point> connected_at;  // none when it never connected
};

// Holds what outlives a single connection; the client, the frame channel and the silence timer are
// locals of `connect_and_consume` and start afresh each time.
class EquityTask {
public:
    EquityTask(EventSender event_tx, quandrel::eth::Address user, std::string coin, bool testnet,
               EquitySettings settings)
        : event_tx_(std::move(event_tx)),
          subscription_(equity_subscription_text(user, quandrel::hypercore::dex_of(coin))),
          coin_(std::move(coin)),
          testnet_(testnet),
          settings_(std::move(settings)) {}

    rt::Task<void> run();

private:
    std::string url() const {
        if (!settings_.url.empty()) return settings_.url;
        return std::string(quandrel::hypercore::ws::websocket_url(testnet_ ? quandrel::hypercore::Chain::Testnet
                                                                           : quandrel::hypercore::Chain::Mainnet));
    }
    rt::Task<Ended> connect_and_consume();
    // Handles one text frame; false when the engine channel refused its event.
    rt::Task<bool> on_text(const std::string& text);
    // Waits `ms` (scaled); returns early when the engine channel closes.
    rt::Task<void> back_off(std::uint64_t ms);

    EventSender event_tx_;
    // Must stay declared before `coin_`: members are initialised in declaration order, and the
    // constructor reads `coin` for this text before moving it into `coin_`.
    std::string subscription_;
    std::string coin_;
    bool testnet_;
    EquitySettings settings_;
};

// Text that does not parse, other channels and states without positive equity all return true, so
// they are skipped and the connection goes on.
rt::Task<bool> EquityTask::on_text(const std::string& text) {
    auto envelope = json::from_text<WsEnvelope>(text);
    if (!envelope.ok()) co_return true;
    if (envelope.value().channel != "clearinghouseState") co_return true;
    auto data = json::from_value<ClearinghouseData>(envelope.value().data);
    if (!data.ok()) {
        platform::log::warn(kEquityTarget, "failed to parse clearinghouseState data",
                            {field("error", data.error().to_string())});
        co_return true;
    }
    auto update = equity_update_of(data.value().clearinghouse_state, coin_);
    if (!update) co_return true;
    co_return co_await event_tx_.send(events::Event{*update});
}

// Returns on the first failure, a close by the server or a closed engine channel. Only `error`
// separates the first from the other two.
rt::Task<Ended> EquityTask::connect_and_consume() {
    Ended ended;
    auto parsed = platform::net::parse_ws_url(url());
    if (auto* bad = std::get_if<std::string>(&parsed)) {
        ended.error = *bad;
        co_return ended;
    }
    platform::net::WsClientOptions options;
    options.extra_ca_pem = settings_.extra_ca_pem;
    auto executor = co_await boost::asio::this_coro::executor;
    auto client = std::make_shared<WsClient>(executor, options);
    // The detached reader holds its own reference to the client, so dropping this one would not
    // end a pending read; the abort does, on every way out. Declared after `client`, the guard is
    // destroyed before it.
    struct Abort {
        std::shared_ptr<WsClient>& client;
        ~Abort() { client->abort(); }
    } abort_on_return{client};

    if (auto failed = co_await client->connect(std::get<platform::net::WsUrl>(parsed), settings_.connect_limit)) {
        ended.error = failed->message;
        co_return ended;
    }
    // Set only once the connection stands, so a failed connect leaves it empty.
    ended.connected_at = rt::Clock::now();
    platform::log::info(kEquityTarget, "equity WebSocket connected");
    if (auto failed = co_await client->send_text(subscription_, settings_.send_limit)) {
        ended.error = failed->message;
        co_return ended;
    }

    // With room for one frame, the reader waits while the engine is slow instead of piling up
    // account states in memory.
    auto [frames_tx, frames] = rt::bounded<ReadResult>(1);
    // The client is passed by shared pointer so that it lives until the reader finishes, even
    // after this function has returned. The sender is moved in, so it goes away with the reader.
    boost::asio::co_spawn(executor, read_frames(client, std::move(frames_tx)), boost::asio::detached);

    auto last_frame = rt::Clock::now();
    bool pinged = false;
    for (;;) {
        // Both limits count from the last frame, not from the ping. With the defaults the ping
        // goes out at 30 s and the failure comes at 60 s, which leaves 30 s for any frame to
        // arrive.
        auto due = last_frame + (pinged ? settings_.silence_limit : settings_.ping_after);
        // The wait is cut to `closed_poll` so that a closed engine channel is noticed soon on a
        // quiet connection. Many wakes therefore find nothing due and just loop.
        auto wake = std::min(due, rt::Clock::now() + settings_.closed_poll);
        auto ready = co_await rt::select_biased(frames, rt::at(wake));
        // Index 1 is the timer, index 0 a frame.
        if (ready.index() == 1) {
            if (event_tx_.is_closed()) co_return ended;
            auto silent = rt::Clock::now() - last_frame;
            // Tested before the ping, so a wake that comes late, after the full limit, ends the
            // connection instead of pinging it.
            if (silent >= settings_.silence_limit) {
                ended.error = fmt::format("no frame received for {} s",
                                          std::chrono::duration_cast<std::chrono::seconds>(silent).count());
                co_return ended;
            }
            // `pinged` allows one ping per silence; without it, every short wake after 30 s would
            // send another.
            if (!pinged && silent >= settings_.ping_after) {
                if (auto failed = co_await client->send_text(quandrel::hypercore::ws::wire::ping_text(),
                                                             settings_.send_limit)) {
                    ended.error = failed->message;
                    co_return ended;
                }
                pinged = true;
            }
            continue;
        }
        auto& item = std::get<0>(ready);
        // An empty item means the channel ended without delivering an error first.
        if (!item) {
            ended.error = "the frame reader ended";
            co_return ended;
        }
        if (auto* error = std::get_if<WsError>(&*item)) {
            // A close leaves `error` empty, so `run` judges it by how long the connection lasted.
            if (!error->closed) ended.error = error->message;
            co_return ended;
        }
        // Frames of every kind end the silence, not just text, and allow a new ping later.
        last_frame = rt::Clock::now();
        pinged = false;
        auto& frame = std::get<WsFrame>(*item);
        if (frame.kind != WsFrameKind::Text) continue;
        if (!co_await on_text(frame.payload)) co_return ended;
    }
}

// Sleeps in slices of at most `closed_poll` and looks at the engine channel between them, so a 30
// s wait does not hold up shutdown.
rt::Task<void> EquityTask::back_off(std::uint64_t ms) {
    auto until = rt::Clock::now() + scaled(ms, settings_.backoff_scale);
    while (!event_tx_.is_closed()) {
        auto now = rt::Clock::now();
        if (now >= until) co_return;
        co_await rt::sleep(std::min<rt::Clock::duration>(until - now, settings_.closed_poll));
    }
}

rt::Task<void> EquityTask::run() {
    std::uint64_t backoff_ms = 1000;
    // Gives waits of 1, 2, 4, 8 and 16 s, then 30 s, where doubling would give 32.
    auto next_backoff = [&backoff_ms] { backoff_ms = std::min<std::uint64_t>(backoff_ms * 2, 30'000); };
    for (;;) {
        Ended ended = co_await connect_and_consume();
        if (!ended.error) {
            // A connection that was never made does not count as lasted.
            bool lasted = ended.connected_at && rt::Clock::now() - *ended.connected_at >= settings_.min_clean_life;
            if (lasted) {
                platform::log::warn(kEquityTarget, "equity WebSocket disconnected, reconnecting");
                backoff_ms = 1000;
            } else {
                // Ended cleanly but at once: a server closing every connection is not hammered.
                platform::log::warn(kEquityTarget, "equity WebSocket disconnected, reconnecting",
                                    {field("backoff_ms", backoff_ms)});
                // Wait first, then double: the wait used is the one just logged.
                co_await back_off(backoff_ms);
                next_backoff();
            }
        } else {
            platform::log::error(kEquityTarget, "equity WebSocket error, reconnecting",
                                 {field("error", *ended.error), field("backoff_ms", backoff_ms)});
            co_await back_off(backoff_ms);
            next_backoff();
        }
        // One check serves every way a connection can end. `back_off` returns at once on a closed
        // channel, so shutdown gets here without delay.
        if (event_tx_.is_closed()) {
            platform::log::info(kEquityTarget, "equity WebSocket shutting down (engine channel closed)");
            co_return;
        }
    }
}

}  // namespace

std::string equity_subscription_text(const quandrel::eth::Address& user, const std::optional<std::string>& dex) {
    std::string text =
        R"({"method":"subscribe","subscription":{"type":"clearinghouseState","user":")" + user.to_checksum() + "\"";
    // The dex name goes through the JSON writer, which quotes it; a dex "abc" adds ,"dex":"abc"
    // after the user. The closing braces come last in either case.
    if (dex) {
        quandrel::json::Writer w;
        w.string(*dex);
        text += R"(,"dex":)" + std::move(w).take();
    }
    return text + "}}";
}

double isolated_leverage(const types::PositionData& position) {
    if (position.leverage.type != types::LeverageType::Isolated) return 0.0;
    const double value = to_f64(position.position_value).value_or(0.0);
    const double margin = to_f64(position.margin_used).value_or(0.0);
    // A position worth 1000 that holds 200 of margin gives 5.0. Testing both values also keeps a
    // zero margin out of the division; such a position reports its set leverage.
    if (value > 0.0 && margin > 0.0) return value / margin;
    return static_cast<double>(position.leverage.value);
}

std::optional<events::Event::EquityUpdate> equity_update_of(const types::ClearinghouseState& state,
                                                            std::string_view coin) {
    double cross = to_f64(state.cross_margin_summary.account_value).value_or(0.0);
    double margin = to_f64(state.margin_summary.account_value).value_or(0.0);
    double withdrawable = to_f64(state.withdrawable).value_or(0.0);
    // The cross account value is preferred, and the overall margin value stands in when it is not
    // positive. With cross 0, margin 500 and withdrawable 800, the equity is 800.
    double account_value = cross > 0.0 ? cross : margin;
    double equity = std::max(account_value, withdrawable);
    if (!(equity > 0.0)) return std::nullopt;
    // Size, entry price and leverage start at zero, so an account without a position in this coin
    // still sends its equity.
    events::Event::EquityUpdate update{equity, state.time * 1000, 0.0, 0.0};
    for (const auto& entry : state.asset_positions) {
        if (entry.position.coin != coin) continue;
        update.szi = to_f64(entry.position.szi).value_or(0.0);
        // The entry price is optional and stays 0.0 when absent.
        if (entry.position.entry_px) update.entry_px = to_f64(*entry.position.entry_px).value_or(0.0);
        update.leverage = isolated_leverage(entry.position);
        break;
    }
    return update;
}

rt::Task<void> run_equity_ws(EventSender event_tx, quandrel::eth::Address user, std::string coin, bool testnet,
                             EquitySettings settings) {
    // The task lives in this coroutine's frame because `run` uses its members until it ends. The
    // arguments are taken by value for the same reason: a spawned coroutine can outlive its
    // caller's variables.
    EquityTask task(std::move(event_tx), user, std::move(coin), testnet, std::move(settings));
    co_await task.run();
}

}  // namespace kelvane::ingestion
