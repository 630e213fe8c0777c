#include "exchange/hypercore/ws/connection.hpp"

#include "platform/net/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <deque>
#include <limits>
#include <random>
#include <unordered_set>
#include <vector>

namespace quandrel::hypercore::ws {

namespace asio = boost::asio;
using platform::log::Level;
using platform::net::WsClient;
using platform::net::WsError;
using platform::net::WsFrame;
using platform::net::WsFrameKind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::chrono::seconds kSendLimit{10};
constexpr std::chrono::seconds kPingPeriod{5};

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

// One live WebSocket and the frames its reader has taken from it. The reader reads at most one
// frame ahead of the task.
struct Link {
    explicit Link(std::shared_ptr<WsClient> c, const asio::any_io_executor& ex)
        : client(std::move(c)), go(ex) {}
    std::shared_ptr<WsClient> client;
    std::deque<std::variant<WsFrame, WsError>> inbox;
    asio::steady_timer go;  // cancelled when the task has taken the frame
    bool abandoned = false;
};

enum class Outcome { Lost, Released };

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint32_t failed_attempts) {
    if (failed_attempts >= 4) return std::chrono::milliseconds(5000);
    return std::chrono::milliseconds(500LL << failed_attempts);
}

// Everything of one connection. Lives on one strand: the task, the reader of the live socket,
// and the handle's requests (posted there) all run on it, so nothing here is locked.
struct Connection::State {
    State(asio::any_io_executor ex, std::string url_text, TestSettings test)
        : strand(asio::make_strand(ex)),
          url(std::move(url_text)),
          settings(std::move(test)),
          task_signal(strand),
          reader_signal(strand) {}

    asio::any_io_executor strand;
    std::string url;
    TestSettings settings;

    // Shared with the handle.
    bool released = false;
    std::deque<Subscription> commands;
    std::deque<Event> events;
    bool ended = false;
    asio::steady_timer task_signal;    // wakes the task (cancelled)
    asio::steady_timer reader_signal;  // wakes the event reader (cancelled)

    // The task's own.
    std::shared_ptr<WsClient> client;  // the attempt or connection in progress
    std::shared_ptr<Link> link;
    std::vector<Subscription> stored;  // in the order they were added
    std::unordered_set<Subscription, wire::SubscriptionHash> stored_set;
    std::uint32_t attempts = 0;
    std::uint8_t missed_pongs = 0;
    std::minstd_rand random{std::random_device{}()};

    Clock::duration scaled(std::chrono::milliseconds d) const {
        if (settings.time_scale == 1.0) return d;
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(static_cast<double>(d.count()) / settings.time_scale));
    }

    template <class... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) {
        if (!platform::log::enabled(level) && !settings.log_observer) return;
        std::string text = fmt::format(format, std::forward<Args>(args)...);
        if (settings.log_observer) settings.log_observer(level, text);
        platform::log::logf(level, kLogTarget, "{}", text);
    }

    void push_event(Event event) {
        events.push_back(std::move(event));
        reader_signal.cancel();
    }

    void wake_task() { task_signal.cancel(); }

    void release() {
        released = true;
        if (client) client->abort();
        wake_task();
    }

    // Waits until woken or `deadline` passes.
    asio::awaitable<void> wait(Clock::time_point deadline) {
        task_signal.expires_at(deadline);
        co_await task_signal.async_wait(kUseTuple);
    }

    // Sleeps for `delay` unless the handle is released first.
    asio::awaitable<void> sleep(Clock::duration delay) {
        auto deadline = Clock::now() + delay;
        while (!released && Clock::now() < deadline) co_await wait(deadline);
    }

    asio::awaitable<std::optional<WsError>> send(const std::string& text) {
        auto c = client;
        co_return co_await c->send_text(text, scaled(kSendLimit));
    }
};

namespace {

using State = Connection::State;

asio::awaitable<void> read_frames(std::shared_ptr<State> state, std::shared_ptr<Link> link) {
    for (;;) {
        auto result = co_await link->client->read();
        if (link->abandoned) co_return;
        bool end = std::holds_alternative<WsError>(result);
        link->inbox.push_back(std::move(result));
        state->wake_task();
        if (end) co_return;
        while (!link->inbox.empty() && !link->abandoned) {
            link->go.expires_at(Clock::time_point::max());
            co_await link->go.async_wait(kUseTuple);
        }
        if (link->abandoned) co_return;
    }
}

// Handles one frame; false when it ended the connection.
asio::awaitable<bool> on_frame(State& st, std::variant<WsFrame, WsError> result) {
    if (std::holds_alternative<WsError>(result)) co_return false;
    auto& frame = std::get<WsFrame>(result);
    if (frame.kind != WsFrameKind::Text) {
        st.log(Level::Warn, "Hyperliquid sent a binary msg? {}", escape_bytes(frame.payload));
        co_return true;
    }
    auto decoded = wire::decode(frame.payload);
    if (auto* error = std::get_if<wire::DecodeError>(&decoded)) {
        st.log(Level::Warn, "unable to parse: {}: {}", frame.payload, error->message);
        co_return true;
    }
    auto& message = std::get<Incoming>(decoded);
    switch (wire::control_of(message)) {
        case wire::Control::Ping: {
            auto failed = co_await st.send(wire::pong_text());
            co_return !(failed && failed->timed_out);
        }
        case wire::Control::Pong: st.missed_pongs = 0; co_return true;
        case wire::Control::None: break;
    }
    st.push_event(Event{Event::Message{std::move(message)}});
    co_return true;
}

asio::awaitable<Outcome> run_connected(std::shared_ptr<State> state) {
    State& st = *state;
    auto link = std::make_shared<Link>(st.client, st.strand);
    st.link = link;
    asio::co_spawn(st.strand, read_frames(state, link), asio::detached);

    if (!st.stored.empty()) {
        st.log(Level::Debug, "Re-subscribing to {} channels", st.stored.size());
        for (const auto& subscription : std::vector<Subscription>(st.stored)) {
            if (st.released) co_return Outcome::Released;
            st.log(Level::Debug, "Re-subscribing to {}", wire::display(subscription));
            if (auto failed = co_await st.send(wire::subscribe_text(subscription))) {
                // A channel silently missing on a live connection is worse than a reconnect.
                st.log(Level::Error, "Failed to re-subscribe to {}: {}", wire::display(subscription), failed->message);
                co_return st.released ? Outcome::Released : Outcome::Lost;
            }
        }
    }

    const auto period = st.scaled(std::chrono::duration_cast<std::chrono::milliseconds>(kPingPeriod));
    auto next_tick = Clock::now();
    st.missed_pongs = 0;

    for (;;) {
        if (st.released) co_return Outcome::Released;
        bool ready[3] = {Clock::now() >= next_tick, !link->inbox.empty(), !st.commands.empty()};
        if (!ready[0] && !ready[1] && !ready[2]) {
            co_await st.wait(next_tick);
            continue;
        }
        int start = static_cast<int>(st.random() % 3);
        int source = start;
        for (int i = 0; i < 3; ++i) {
            source = (start + i) % 3;
            if (ready[source]) break;
        }
        if (source == 0) {
            next_tick += period;
            if (st.missed_pongs >= 2) {
                st.log(Level::Warn, "Missed {} pongs, reconnecting...", st.missed_pongs);
                co_return Outcome::Lost;
            }
            auto failed = co_await st.send(wire::ping_text());
            if (!failed) {
                if (st.missed_pongs < std::numeric_limits<std::uint8_t>::max()) ++st.missed_pongs;
            } else if (failed->timed_out) {
                co_return st.released ? Outcome::Released : Outcome::Lost;
            }
        } else if (source == 1) {
            auto result = std::move(link->inbox.front());
            link->inbox.pop_front();
            link->go.cancel();
            if (!co_await on_frame(st, std::move(result))) co_return st.released ? Outcome::Released : Outcome::Lost;
        } else {
            Subscription subscription = std::move(st.commands.front());
            st.commands.pop_front();
            if (st.stored_set.count(subscription) != 0) {
                st.log(Level::Debug, "Already subscribed to {}", wire::debug(subscription));
                continue;
            }
            st.stored_set.insert(subscription);
            st.stored.push_back(subscription);
            if (auto failed = co_await st.send(wire::subscribe_text(subscription))) {
                st.log(Level::Error, "Subscribing: {}", failed->message);
                co_return st.released ? Outcome::Released : Outcome::Lost;
            }
        }
    }
}

asio::awaitable<void> run_task(std::shared_ptr<State> state) {
    State& st = *state;
    auto parsed = platform::net::parse_ws_url(st.url);
    platform::net::WsClientOptions options;
    options.extra_ca_pem = st.settings.extra_ca_pem;

    while (!st.released) {
        st.client = std::make_shared<WsClient>(st.strand, options);
        std::optional<WsError> failed;
        if (auto* url = std::get_if<platform::net::WsUrl>(&parsed)) {
            failed = co_await st.client->connect(*url, st.scaled(kConnectLimit));
        } else {
            failed = WsError{std::get<std::string>(parsed)};
        }
        if (st.released) break;
        if (failed) {
            if (failed->timed_out) {
                st.log(Level::Error, "Connection timeout to {}: {}", st.url, failed->message);
            } else {
                st.log(Level::Error, "Unable to connect to {}: {}", st.url, failed->message);
            }
            auto delay = backoff_delay(st.attempts);
            if (st.attempts < std::numeric_limits<std::uint32_t>::max()) ++st.attempts;
            st.log(Level::Debug, "Reconnecting in {}ms (attempt {})", delay.count(), st.attempts);
            st.client.reset();
            co_await st.sleep(st.scaled(delay));
            continue;
        }

        st.log(Level::Debug, "Connected to {}", st.url);
        st.attempts = 0;
        st.push_event(Event{Event::Connected{}});
        Outcome outcome = co_await run_connected(state);
        st.link->abandoned = true;
        st.link->go.cancel();
        st.link.reset();
        st.client->abort();
        st.client.reset();
        if (outcome == Outcome::Released || st.released) break;
        st.log(Level::Warn, "Disconnected from {}, attempting to reconnect...", st.url);
        st.push_event(Event{Event::Disconnected{}});
    }

    if (st.link) {
        st.link->abandoned = true;
        st.link->go.cancel();
        st.link.reset();
    }
    if (st.client) {
        st.client->abort();
        st.client.reset();
    }
    st.stored.clear();
    st.stored_set.clear();
    st.commands.clear();
    st.ended = true;
    st.reader_signal.cancel();
    if (st.settings.on_task_end) st.settings.on_task_end();
}

asio::awaitable<std::optional<Event>> take_event(std::shared_ptr<State> state) {
    for (;;) {
        if (!state->events.empty()) {
            Event event = std::move(state->events.front());
            state->events.pop_front();
            co_return event;
        }
        if (state->ended) co_return std::nullopt;
        state->reader_signal.expires_at(Clock::time_point::max());
        co_await state->reader_signal.async_wait(kUseTuple);
    }
}

}  // namespace

Connection::Connection(asio::any_io_executor executor, std::string url)
    : Connection(std::move(executor), std::move(url), TestSettings{}) {}

Connection::Connection(asio::any_io_executor executor, std::string url, TestSettings settings)
    : state_(std::make_shared<State>(std::move(executor), std::move(url), std::move(settings))) {
    asio::co_spawn(state_->strand, run_task(state_), asio::detached);
}

Connection::~Connection() {
    if (!state_) return;
    auto strand = state_->strand;
    asio::post(strand, [state = std::move(state_)] { state->release(); });
}

Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        Connection released(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

void Connection::subscribe(Subscription subscription) {
    if (!state_) return;
    asio::post(state_->strand, [state = state_, s = std::move(subscription)]() mutable {
        if (state->ended || state->released) return;
        state->commands.push_back(std::move(s));
        state->wake_task();
    });
}

asio::awaitable<std::optional<Event>> Connection::next() {
    if (!state_) co_return std::nullopt;
    co_return co_await asio::co_spawn(state_->strand, take_event(state_), asio::use_awaitable);
}

}  // namespace quandrel::hypercore::ws
