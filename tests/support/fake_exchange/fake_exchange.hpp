// Loopback fake of the exchange for tests: one server on 127.0.0.1 that speaks WebSocket on any
// upgrade request (plain, or TLS with a CA and server certificate made when the fake starts) and
// hands every other HTTP request to a pluggable handler (where the REST endpoints go).
//
// It records the opening handshakes and every text message the clients send, answers the
// exchange's application ping ({"method":"ping"}) with {"channel":"pong"} unless told not to, and
// lets a test push scripted frames, protocol pings, drops, hangs and refusals.
//
// The server runs on its own thread; every method here is safe to call from the test's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake_exchange {

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status = 404;
    std::string content_type = "application/json";
    std::string body;
    // Wait this long before answering, or never answer.
    std::chrono::milliseconds delay{0};
    bool hang = false;
};

// One opening handshake as the server received it.
struct Handshake {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // Value of the first header with this name (any letter case), or "" when absent.
    std::string header(std::string_view name) const;
    // Number of headers with this name.
    int count(std::string_view name) const;
};

// What the fake does with a new TCP connection.
enum class Admission {
    Accept,   // serve it
    Refuse,   // close it at once, before any byte
    Hang,     // keep it open and never answer
    Decline,  // answer the upgrade with HTTP 403
    Flap,     // complete the opening handshake, then close the socket at once
    Close,    // complete the WebSocket handshake, then close at once with a Close frame
};

struct Options {
    bool tls = false;
    // Offer permessage-deflate back when a client asks for it.
    bool deflate = true;
};

class FakeExchange {
public:
    explicit FakeExchange(Options options = {});
    ~FakeExchange();
    FakeExchange(const FakeExchange&) = delete;
    FakeExchange& operator=(const FakeExchange&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>/ws", or "wss://localhost:<port>/ws" with TLS (the certificate names
    // only "localhost").
    std::string ws_url() const;
    // The test CA that signed the server certificate, PEM (empty without TLS).
    std::string ca_pem() const;

    void set_admission(Admission admission);
    void set_answer_pings(bool answer);
    // While false, sessions stop reading (a stalled peer: the client's sends back up). A read
    // already waiting still takes up to 64 KiB.
    void set_reading(bool reading);
    void set_http_handler(std::function<HttpResponse(const HttpRequest&)> handler);

    // TCP connections accepted, WebSocket sessions opened.
    int attempts() const;
    int sessions() const;
    // Times at which TCP connections were accepted.
    std::vector<std::chrono::steady_clock::time_point> attempt_times() const;
    std::vector<Handshake> handshakes() const;
    // Every text message clients sent, in arrival order, over all sessions.
    std::vector<std::string> messages() const;
    // Text messages of one session (0 = the first).
    std::vector<std::string> session_messages(int session) const;
    // Protocol pong frames received.
    int protocol_pongs() const;
    // Sessions that have ended (closed by either side).
    int sessions_ended() const;

    // Frames to the latest session (ignored when it has ended). A client's connect can finish
    // before the fake has taken the session up: wait for sessions() first.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void send_protocol_ping(std::string payload = {});
    // Closes the latest session's socket without a closing handshake.
    void drop();
    // Starts the closing handshake on the latest session (a Close frame, code 1000).
    void close();
    // Closes every open socket (sessions and hung connections).
    void drop_all();

    // Waits (polling) until `condition` holds or `limit` passes; returns the last result. The
    // default limit only bounds a failing test on a loaded machine.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace fake_exchange
