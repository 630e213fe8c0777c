// WebSocket client transport (ws and wss) for coroutines on an Asio executor.
//
// One `WsClient` is one connection attempt and, once connected, one live WebSocket. It offers the
// permessage-deflate extension (plain "permessage-deflate", deflate level 6 when accepted), turns
// Nagle's algorithm off, validates incoming text frames as UTF-8 (invalid text ends the
// connection), and answers protocol pings and the closing handshake itself. For wss the server
// certificate is verified against the system trust store and the host name of the URL, with SNI.
//
// All operations of one client must run on one strand (or a single-threaded executor). At most one
// `read` and one `send_text` may be pending at a time; they may be pending together.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::net {

// A parsed absolute ws:// or wss:// URL.
struct WsUrl {
    bool secure = false;
    std::string host;    // without brackets for IPv6 literals
    std::string port;    // explicit or the scheme's default
    std::string target;  // path and query, at least "/"
    std::string text;    // the URL as given
};

// Parses a ws/wss URL; the error names what is wrong.
std::variant<WsUrl, std::string> parse_ws_url(std::string_view text);

struct WsClientOptions {
    // Extra trusted certificate authority in PEM form, on top of the system trust store. Only tests
    // set it (to trust the loopback fake's own CA).
    std::string extra_ca_pem;
    // Largest incoming message accepted; a larger one ends the connection.
    std::size_t max_message_bytes = 64 * 1024 * 1024;
};

struct WsError {
    // The error with its causes, outermost first ("TLS handshake: certificate verify failed ...").
    std::string message;
    // The operation ran out of its time limit.
    bool timed_out = false;
    // A read that ended because the peer finished the connection in order: its closing handshake
    // (a Close frame) or the end of the stream. Every other failure leaves it false.
    bool closed = false;
};

enum class WsFrameKind : std::uint8_t { Text, Binary };

struct WsFrame {
    WsFrameKind kind = WsFrameKind::Text;
    std::string payload;
};

class WsClient {
public:
    using Duration = std::chrono::steady_clock::duration;

    WsClient(boost::asio::any_io_executor executor, WsClientOptions options);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Resolves, connects, runs TLS (wss) and the opening handshake, all within `limit`.
    boost::asio::awaitable<std::optional<WsError>> connect(WsUrl url, Duration limit);

    // Sends one final text frame and waits until it is written to the socket. A send that does
    // not finish within `limit` fails and closes the connection.
    boost::asio::awaitable<std::optional<WsError>> send_text(std::string text, Duration limit);

    // The next data frame, or the error that ended the connection (peer close, protocol error,
    // invalid UTF-8, oversized message, abort).
    boost::asio::awaitable<std::variant<WsFrame, WsError>> read();

    // Closes the socket at once (no closing handshake); pending operations finish with an error.
    // Safe to call at any time, repeatedly, from the client's strand.
    void abort();

    // The Sec-WebSocket-Extensions value the server answered with ("" when none).
    std::string accepted_extensions() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::net
