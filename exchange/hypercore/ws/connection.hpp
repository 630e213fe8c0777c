// The self-healing exchange WebSocket.
//
// A `Connection` is the caller's handle; behind it one task keeps a WebSocket to the exchange
// alive: it connects (10 s limit per attempt), backs off 500, 1000, 2000, 4000, then 5000 ms
// between failed attempts, re-sends every stored subscription after each new connection, pings
// every 5 s and gives the connection up when two pings in a row go unanswered, answers the
// exchange's pings, and yields every decoded server message as a `ws::Event`, with a marker for
// each connection made and lost.
//
// Releasing the handle ends the task in every state (connecting, backing off, connected): the
// socket is closed and no further event is produced.
#pragma once

#include "exchange/hypercore/ws/wire.hpp"
#include "platform/log.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quandrel::hypercore::ws {

inline constexpr std::string_view kLogTarget = "quandrel::hypercore::ws";

// One item of a connection's stream.
struct Event {
    struct Connected {};     // a connection has just been made; stored subscriptions follow it
    struct Disconnected {};  // a live connection has been given up; a new attempt starts at once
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

// Settings only tests use: trust the loopback fake's CA, run every wait (connect and send limits,
// ping period, back-off) `time_scale` times faster, and see every log record the connection
// writes, DEBUG ones included.
struct TestSettings {
    std::string extra_ca_pem;
    double time_scale = 1.0;
    std::function<void(platform::log::Level, const std::string&)> log_observer;
    // Called on the task's strand as the task ends.
    std::function<void()> on_task_end;
};

class Connection {
public:
    // Starts the connection task on `executor` and returns at once; no network work happens here.
    Connection(boost::asio::any_io_executor executor, std::string url);
    // For tests only (see TestSettings).
    Connection(boost::asio::any_io_executor executor, std::string url, TestSettings settings);
    // Releases the handle: the task ends.
    ~Connection();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a subscription; never waits. A subscription already held is sent only once.
    void subscribe(Subscription subscription);

    // The next event in the order the task produced them. Waits while none is queued; empty
    // only once the task has ended and every event has been read. One reader at a time.
    boost::asio::awaitable<std::optional<Event>> next();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quandrel::hypercore::ws
