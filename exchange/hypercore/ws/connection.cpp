#include "exchange/hypercore/ws/connection.hpp"

#include "platform/net/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <array>
#include <limits>
#include <memory>
#include <random>
#include <unordered_set>
#include <vector>

namespace quandrel::hypercore::ws {

namespace asio = boost::asio;
namespace rt = platform::rt;
using platform::log::Level;
using platform::net::WsClient;
using platform::net::WsError;
using platform::net::WsFrame;
using platform::net::WsFrameKind;

std::chrono::milliseconds backoff_delay(std::uint32_t failed_attempts) {
    if (failed_attempts >= 4) return std::chrono::milliseconds(5000);
    return std::chrono::milliseconds(500LL << failed_attempts);
}

namespace {

using ReadResult = std::variant<WsFrame, WsError>;
using SendResult = std::optional<WsError>;

// A payload as an escaped byte string: b"..." with printable ASCII kept.
std::string escape_bytes(std::string_view bytes) {
    std::string out = "b\"";
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u >= 0x20 && u < 0x7f) {
                    out += c;
                } else {
                    fmt::format_to(std::back_inserter(out), "\\x{:02x}", u);
                }
        }
    }
    out += '"';
    return out;
}

// An undecodable frame as its log record shows it: whole up to 1 KiB; a longer one cut at a
// character boundary within its first 1 KiB and followed by its length, so one bad frame (up to the
// client's 64 MiB message limit) cannot flood the log.
constexpr std::size_t kLoggedFrameBytes = 1024;

std::string frame_excerpt(std::string_view text) {
    if (text.size() <= kLoggedFrameBytes) return std::string(text);
    std::size_t cut = kLoggedFrameBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

std::string binary_excerpt(std::string_view bytes) {
    if (bytes.size() <= kLoggedFrameBytes) return escape_bytes(bytes);
    return fmt::format("{}... ({} bytes)", escape_bytes(bytes.substr(0, kLoggedFrameBytes)), bytes.size());
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Runs one operation of a client beside the task and hands its result over a channel, so the
// task can wait for it and for its handle's release at once. The client stays alive until the
// operation has finished.
rt::Task<void> deliver(std::shared_ptr<WsClient> client, rt::Task<SendResult> operation, rt::Sender<SendResult> out) {
    SendResult result;
    try {
        result = co_await std::move(operation);
    } catch (const std::exception& e) {
        result = WsError{e.what()};
    }
    co_await out.send(std::move(result));
    (void)client;
}

// Reads the frames of one live WebSocket into `out` until the connection ends (its error is the
// last item) or the task stops listening.
rt::Task<void> read_frames(std::shared_ptr<WsClient> client, rt::Sender<ReadResult> out) {
    for (;;) {
        ReadResult result = co_await client->read();
        bool end = std::holds_alternative<WsError>(result);
        if (!co_await out.send(std::move(result)) || end) co_return;
    }
}

enum class Outcome { Lost, Released };

// What one wait of the running connection produced.
struct Ready {
    enum class Source { Released, Tick, Frame, Command } source = Source::Released;
    std::optional<ReadResult> frame;        // empty: the reader has gone
    std::optional<Subscription> command;    // empty: the handle has gone
};

// The connection task. It alone owns everything here, so nothing is locked; the channels are the
// only state shared with the handle.
class Worker {
public:
    Worker(std::string url, TestSettings settings, rt::Sender<Event> events, rt::Receiver<Subscription> commands,
         rt::Receiver<std::monostate> alive)
        : url_(std::move(url)),
          settings_(std::move(settings)),
          events_(std::move(events)),
          commands_(std::move(commands)),
          alive_(std::move(alive)) {}

    rt::Task<void> run();

private:
    template <class... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) {
        if (!platform::log::enabled(level) && !settings_.log_observer) return;
        std::string text = fmt::format(format, std::forward<Args>(args)...);
        if (settings_.log_observer) settings_.log_observer(level, text);
        platform::log::logf(level, kLogTarget, "{}", text);
    }

    bool released() const { return alive_.is_closed(); }

    // An event for the handle; dropped when the handle has gone. Never waits.
    void emit(Event event) { (void)events_.try_send(std::move(event)); }

    rt::Task<std::optional<SendResult>> unless_released(rt::Task<SendResult> operation);
    rt::Task<std::optional<SendResult>> send(std::string text) {
        return unless_released(client_->send_text(std::move(text), settings_.send_limit));
    }
    rt::Task<bool> sleep(std::chrono::milliseconds delay);
    rt::Task<bool> back_off();
    rt::Task<Ready> wait_ready(rt::Interval& ping, rt::Receiver<ReadResult>& frames);
    rt::Task<Outcome> run_connected();
    rt::Task<std::optional<Outcome>> on_frame(ReadResult result);
    rt::Task<std::optional<Outcome>> on_command(Subscription subscription);
    void drop_client();

    std::string url_;
    TestSettings settings_;
    rt::Sender<Event> events_;
    rt::Receiver<Subscription> commands_;
    rt::Receiver<std::monostate> alive_;

    std::shared_ptr<WsClient> client_;  // the attempt or connection in progress
    std::vector<Subscription> stored_;  // in the order they were added
    std::unordered_set<Subscription> stored_set_;
    std::uint32_t attempts_ = 0;
    std::uint8_t missed_pongs_ = 0;
    std::minstd_rand random_{std::random_device{}()};
};

// The operation's result, or nothing once the handle has been released first: the client is then
// aborted, so the operation ends soon on its own.
rt::Task<std::optional<SendResult>> Worker::unless_released(rt::Task<SendResult> operation) {
    auto [tx, rx] = rt::bounded<SendResult>(1);
    asio::co_spawn(co_await asio::this_coro::executor, deliver(client_, std::move(operation), std::move(tx)),
                   asio::detached);
    auto ready = co_await rt::select_biased(alive_, rx);
    if (ready.index() == 0) {
        client_->abort();
        co_return std::nullopt;
    }
    auto& result = std::get<1>(ready);
    if (!result) co_return SendResult(WsError{"the operation ended without a result"});
    co_return std::move(*result);
}

// Waits for `delay`; false when the handle was released first.
rt::Task<bool> Worker::sleep(std::chrono::milliseconds delay) {
    auto scaled = std::chrono::duration_cast<rt::Clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(delay.count()) / settings_.backoff_scale));
    auto ready = co_await rt::select_biased(alive_, rt::after(scaled));
    co_return ready.index() == 1;
}

// Counts one more failure and waits out its delay; false when the handle was released first.
rt::Task<bool> Worker::back_off() {
    auto delay = backoff_delay(attempts_);
    if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
    log(Level::Debug, "Reconnecting in {}ms (attempt {})", delay.count(), attempts_);
    co_return co_await sleep(delay);
}

// Waits on the ping timer, the socket and the commands at once (and on the handle's release,
// which goes first). When several are ready, the one taken is the first ready in the cyclic order
// timer, socket, commands from a start drawn at random for each wait.
rt::Task<Ready> Worker::wait_ready(rt::Interval& ping, rt::Receiver<ReadResult>& frames) {
    using Source = Ready::Source;
    Ready out;
    auto take = [&out](auto& result) {
        std::visit(Overloaded{
                       [&](std::optional<std::monostate>&) { out.source = Source::Released; },
                       [&](rt::Clock::time_point&) { out.source = Source::Tick; },
                       [&](std::optional<ReadResult>& frame) {
                           out.source = Source::Frame;
                           out.frame = std::move(frame);
                       },
                       [&](std::optional<Subscription>& command) {
                           out.source = Source::Command;
                           out.command = std::move(command);
                       },
                   },
                   result);
    };
    switch (random_() % 3) {
        case 0: {
            auto r = co_await rt::select_biased(alive_, ping, frames, commands_);
            take(r);
            break;
        }
        case 1: {
            auto r = co_await rt::select_biased(alive_, frames, commands_, ping);
            take(r);
            break;
        }
        default: {
            auto r = co_await rt::select_biased(alive_, commands_, ping, frames);
            take(r);
            break;
        }
    }
    co_return out;
}

// Handles one frame; an outcome when it ended the connection.
rt::Task<std::optional<Outcome>> Worker::on_frame(ReadResult result) {
    if (std::holds_alternative<WsError>(result)) co_return Outcome::Lost;
    auto& frame = std::get<WsFrame>(result);
    if (frame.kind != WsFrameKind::Text) {
        log(Level::Warn, "Hyperliquid sent a binary msg? {}", binary_excerpt(frame.payload));
        co_return std::nullopt;
    }
    auto decoded = wire::decode(frame.payload);
    if (auto* error = std::get_if<wire::DecodeError>(&decoded)) {
        log(Level::Warn, "unable to parse: {}: {}", frame_excerpt(frame.payload), error->message);
        co_return std::nullopt;
    }
    auto& message = std::get<Incoming>(decoded);
    switch (wire::control_of(message)) {
        case wire::Control::Ping: {
            auto sent = co_await send(wire::pong_text());
            if (!sent) co_return Outcome::Released;
            // A failed pong is otherwise ignored; a stalled peer is a lost connection.
            if (*sent && (*sent)->timed_out) co_return Outcome::Lost;
            co_return std::nullopt;
        }
        case wire::Control::Pong:
            missed_pongs_ = 0;
            co_return std::nullopt;
        case wire::Control::None:
            break;
    }
    emit(Event{Event::Message{std::move(message)}});
    co_return std::nullopt;
}

rt::Task<std::optional<Outcome>> Worker::on_command(Subscription subscription) {
    if (stored_set_.count(subscription) != 0) {
        log(Level::Debug, "Already subscribed to {}", wire::debug(subscription));
        co_return std::nullopt;
    }
    stored_set_.insert(subscription);
    stored_.push_back(subscription);
    auto sent = co_await send(wire::subscribe_text(subscription));
    if (!sent) co_return Outcome::Released;
    if (*sent) {
        log(Level::Error, "Subscribing: {}", (*sent)->message);
        co_return Outcome::Lost;
    }
    co_return std::nullopt;
}

rt::Task<Outcome> Worker::run_connected() {
    auto [frames_tx, frames] = rt::bounded<ReadResult>(1);
    asio::co_spawn(co_await asio::this_coro::executor, read_frames(client_, std::move(frames_tx)), asio::detached);

    if (!stored_.empty()) {
        log(Level::Debug, "Re-subscribing to {} channels", stored_.size());
        for (const auto& subscription : std::vector<Subscription>(stored_)) {
            log(Level::Debug, "Re-subscribing to {}", wire::display(subscription));
            auto sent = co_await send(wire::subscribe_text(subscription));
            if (!sent) co_return Outcome::Released;
            if (*sent) {
                // A channel silently missing on a live connection is worse than a reconnect.
                log(Level::Error, "Failed to re-subscribe to {}: {}", wire::display(subscription), (*sent)->message);
                co_return Outcome::Lost;
            }
        }
    }

    auto ping = rt::interval(settings_.ping_period);
    missed_pongs_ = 0;

    for (;;) {
        Ready ready = co_await wait_ready(ping, frames);
        switch (ready.source) {
            case Ready::Source::Released:
                co_return Outcome::Released;
            case Ready::Source::Tick: {
                if (missed_pongs_ >= 2) {
                    log(Level::Warn, "Missed {} pongs, reconnecting...", missed_pongs_);
                    co_return Outcome::Lost;
                }
                auto sent = co_await send(wire::ping_text());
                if (!sent) co_return Outcome::Released;
                if (!*sent) {
                    if (missed_pongs_ < std::numeric_limits<std::uint8_t>::max()) ++missed_pongs_;
                } else if ((*sent)->timed_out) {
                    // A failed ping is otherwise ignored; a stalled peer is a lost connection.
                    co_return Outcome::Lost;
                }
                break;
            }
            case Ready::Source::Frame: {
                if (!ready.frame) co_return Outcome::Lost;
                if (auto outcome = co_await on_frame(std::move(*ready.frame))) co_return *outcome;
                break;
            }
            case Ready::Source::Command: {
                if (!ready.command) co_return Outcome::Released;
                if (auto outcome = co_await on_command(std::move(*ready.command))) co_return *outcome;
                break;
            }
        }
    }
}

void Worker::drop_client() {
    if (!client_) return;
    client_->abort();
    client_.reset();
}

rt::Task<void> Worker::run() {
    auto parsed = platform::net::parse_ws_url(url_);
    platform::net::WsClientOptions options;
    options.extra_ca_pem = settings_.extra_ca_pem;
    auto executor = co_await asio::this_coro::executor;

    while (!released()) {
        client_ = std::make_shared<WsClient>(executor, options);
        std::optional<SendResult> failed;
        if (auto* url = std::get_if<platform::net::WsUrl>(&parsed)) {
            failed = co_await unless_released(client_->connect(*url, settings_.connect_limit));
        } else {
            failed = SendResult(WsError{std::get<std::string>(parsed)});
        }
        if (!failed) break;
        if (*failed) {
            if ((*failed)->timed_out) {
                log(Level::Error, "Connection timeout to {}: {}", url_, (*failed)->message);
            } else {
                log(Level::Error, "Unable to connect to {}: {}", url_, (*failed)->message);
            }
            drop_client();
            if (!co_await back_off()) break;
            continue;
        }

        // The failure count goes back to 0 only once a connection has lasted: a server that takes
        // the handshake and drops the connection at once is backed off like one that refuses it
        // (the exchange allows few new connections a minute).
        log(Level::Debug, "Connected to {}", url_);
        const auto connected_at = rt::Clock::now();
        emit(Event{Event::Connected{}});
        Outcome outcome = co_await run_connected();
        drop_client();
        if (outcome == Outcome::Released) break;
        log(Level::Warn, "Disconnected from {}, attempting to reconnect...", url_);
        emit(Event{Event::Disconnected{}});
        if (rt::Clock::now() - connected_at >= settings_.stable_after) {
            attempts_ = 0;
        } else if (!co_await back_off()) {
            break;
        }
    }

    drop_client();
    stored_.clear();
    stored_set_.clear();
    commands_ = {};
    events_ = {};
    if (settings_.on_task_end) settings_.on_task_end();
}

rt::Task<void> run_task(std::unique_ptr<Worker> task) { co_await task->run(); }

}  // namespace

Connection::Connection(std::string url) : Connection(rt::Runtime::global().executor(), std::move(url)) {}

Connection::Connection(rt::Executor executor, std::string url)
    : Connection(std::move(executor), std::move(url), TestSettings{}) {}

Connection::Connection(rt::Executor executor, std::string url, TestSettings settings) {
    auto [event_tx, event_rx] = rt::unbounded<Event>();
    auto [command_tx, command_rx] = rt::unbounded<Subscription>();
    auto [alive_tx, alive_rx] = rt::bounded<std::monostate>(1);
    commands_ = std::move(command_tx);
    alive_ = std::move(alive_tx);
    events_ = std::move(event_rx);
    auto task = std::make_unique<Worker>(std::move(url), std::move(settings), std::move(event_tx), std::move(command_rx),
                                       std::move(alive_rx));
    rt::spawn(std::move(executor), run_task(std::move(task)));
}

void Connection::subscribe(Subscription subscription) {
    // Dropped without notice once the task has ended (or on a moved-from handle).
    (void)commands_.try_send(std::move(subscription));
}

}  // namespace quandrel::hypercore::ws
