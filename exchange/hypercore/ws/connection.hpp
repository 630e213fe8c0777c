// The self-healing exchange WebSocket.
//
// A `Connection` is the caller's handle; behind it one task keeps a WebSocket to the exchange
// alive: it connects (10 s limit per attempt), backs off 500, 1000, 2000, 4000, then 5000 ms
// between failed attempts (a connection lost within 10 s of being made counts as one, so a server
// that takes connections and drops them is not hammered), re-sends every stored subscription after
// each new connection, pings every 5 s and gives the connection up when two pings in a row go
// unanswered, answers the exchange's pings, and yields every decoded server message as a
// `ws::Event`, with a marker for each connection made and lost.
//
// The events arrive on a runtime channel, so a caller can wait on them together with other
// sources without losing any:
//
//   auto r = co_await platform::rt::select(connection.events(), commands);
//
// Releasing the handle ends the task in every state (connecting, backing off, connected): the
// socket is closed and no further event is produced.
#pragma once

#include "exchange/hypercore/ws/wire.hpp"
#include "platform/log.hpp"
#include "platform/rt.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quandrel::hypercore::ws {

inline constexpr std::string_view kLogTarget = "quandrel::hypercore::ws";

// One item of a connection's stream.
struct Event {
    struct Connected {};     // a connection has just been made; stored subscriptions follow it
    struct Disconnected {};  // a live connection has been given up; a new attempt follows
    struct Message {         // one decoded server message (never the exchange's ping or pong)
        Incoming incoming;
    };
    std::variant<Connected, Disconnected, Message> kind;

    bool connected() const { return std::holds_alternative<Connected>(kind); }
    bool disconnected() const { return std::holds_alternative<Disconnected>(kind); }
    const Message* message() const { return std::get_if<Message>(&kind); }
};

// Delay before the next attempt after `failed_attempts` consecutive failures (0 for the first).
std::chrono::milliseconds backoff_delay(std::uint32_t failed_attempts);

// Settings only tests use: trust the loopback fake's CA, shorten (or lengthen) the waits, and see
// every log record the connection writes, DEBUG ones included.
struct TestSettings {
    std::string extra_ca_pem;
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds send_limit{10'000};
    std::chrono::milliseconds ping_period{5'000};
    // The back-off waits are the nominal delays divided by this; the log keeps the nominal ones.
    double backoff_scale = 1.0;
    // A connection lost before it lasted this long counts as one more failed attempt.
    std::chrono::milliseconds stable_after{10'000};
    std::function<void(platform::log::Level, const std::string&)> log_observer;
    // Called by the task as it ends.
    std::function<void()> on_task_end;
};

class Connection {
public:
    // Starts the connection task and returns at once; no network work happens here. Without an
    // executor the task runs on the global runtime.
    explicit Connection(std::string url);
    Connection(platform::rt::Executor executor, std::string url);
    // For tests only (see TestSettings).
    Connection(platform::rt::Executor executor, std::string url, TestSettings settings);

    // Releasing the handle (destruction, or assigning another connection to it) ends the task.
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a subscription; never waits. A subscription already held is sent only once.
    void subscribe(Subscription subscription);

    // The next event in the order the task produced them. Waits while none is queued; empty only
    // once the task has ended and every event has been read. Cancel-safe: a cancelled wait takes
    // nothing. One reader at a time.
    platform::rt::Task<std::optional<Event>> next() { return events_.recv(); }

    // The receiving end itself, for select.
    platform::rt::Receiver<Event>& events() { return events_; }

private:
    platform::rt::Sender<Subscription> commands_;
    platform::rt::Sender<std::monostate> alive_;  // never sends: its release is the signal
    platform::rt::Receiver<Event> events_;
};

}  // namespace quandrel::hypercore::ws
