/*
 * Parses ws and wss URLs and drives one WebSocket connection through Asio coroutines. A public
 * method copies the shared Impl, and connect and send_text also arm its watchdog, await the
 * matching Impl coroutine and disarm again. Connecting builds either the plain or the TLS stream,
 * and whichever pointer is set selects the template instance used afterwards. Timeouts, aborts and
 * destruction interrupt pending work in the same way, by closing the socket. The flags set
 * beforehand then tell the error path which of them happened.
 */
#include "platform/net/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <openssl/ssl.h>

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Completions return their error code as the first tuple element instead of throwing, so each
// stage can add its own name to the error.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string describe(std::string_view stage, const error_code& ec) {
    return fmt::format("{}: {} ({}:{})", stage, ec.message(), ec.category().name(), ec.value());
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::variant<WsUrl, std::string> parse_ws_url(std::string_view text) {
    WsUrl url;
    url.text = std::string(text);
    std::string_view rest;
    auto lower_prefix = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (lower_prefix("wss://")) {
        url.secure = true;
        rest = text.substr(6);
    } else if (lower_prefix("ws://")) {
        rest = text.substr(5);
    } else {
        return std::string("URL scheme is not ws or wss");
    }
    auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string_view tail = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    if (authority.find('@') != std::string_view::npos) return std::string("URL with user information");
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal contains colons itself, so the closing bracket marks the end of the host:
    // "[::1]:9000" gives host "::1" and port "9000".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::string("unterminated IPv6 address in URL");
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::string("invalid URL authority");
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::string("URL has no host");
    if (!port.empty() && (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535))
        return std::string("invalid port number in URL");
    url.host = std::string(host);
    url.port = port.empty() ? std::string(url.secure ? "443" : "80") : std::string(port);
    url.target = tail.empty() ? std::string("/") : std::string(tail);
    if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
    return url;
}

// Held by shared_ptr because running coroutines and the watchdog handler each keep a reference,
// which lets the streams outlive the WsClient until pending operations have finished.
struct WsClient::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor ex, WsClientOptions opts)
        : executor(std::move(ex)), options(std::move(opts)), resolver(executor), watchdog(executor) {}

    asio::any_io_executor executor;
    WsClientOptions options;
    tcp::resolver resolver;
    asio::steady_timer watchdog;
    // Raised by every arm and disarm. A wait handler acts only if the value it captured is still
    // current.
    std::uint64_t watch_generation = 0;
    bool timed_out = false;
    // Never cleared once set, unlike timed_out, which each arm resets.
    bool aborted = false;
    // Declared before the TLS stream so that it is destroyed after the stream built from it.
    std::unique_ptr<asio::ssl::context> tls_context;
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> tls;
    std::string extensions;

    beast::tcp_stream* lowest() {
        if (plain) return &beast::get_lowest_layer(*plain);
        if (tls) return &beast::get_lowest_layer(*tls);
        return nullptr;
    }

    // Cancelling the resolver covers the phase in which no stream exists yet. Socket errors are
    // ignored, so calling this on an unconnected or already closed socket does no harm.
    void close_socket() {
        resolver.cancel();
        if (auto* s = lowest()) {
            error_code ignored;
            s->socket().shutdown(tcp::socket::shutdown_both, ignored);
            s->socket().close(ignored);
        }
    }

    void arm(Duration limit) {
        auto generation = ++watch_generation;
        timed_out = false;
        watchdog.expires_after(limit);
        watchdog.async_wait([self = shared_from_this(), generation](const error_code& ec) {
            // Cancelling a timer cannot recall a handler already queued with success. Without the
            // generation check, such a late handler would close a connection whose operation had
            // finished in time.
            if (ec || self->watch_generation != generation) return;
            self->timed_out = true;
            self->close_socket();
        });
    }

    void disarm() {
        ++watch_generation;
        watchdog.cancel();
    }

    template <class Ws>
    void configure(Ws& ws) {
        websocket::permessage_deflate pmd;
        pmd.client_enable = true;
        pmd.compLevel = 6;
        ws.set_option(pmd);
        ws.read_message_max(options.max_message_bytes);
        ws.auto_fragment(false);
        // Beast writes its window-bits parameters into the offer; the offer must be the plain
        // extension name so the server keeps its compression context between messages.
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::sec_websocket_extensions, "permessage-deflate");
        }));
    }

    template <class Ws>
    asio::awaitable<std::optional<WsError>> handshake(Ws& ws, const WsUrl& url) {
        // Has to come before the handshake, because the extension offer travels in the upgrade
        // request.
        configure(ws);
        bool default_port = url.port == (url.secure ? "443" : "80");
        // Restores the brackets that parsing removed and names the port only when it is not the
        // default: "::1" with port "9000" becomes "[::1]:9000", while wss on 443 sends the bare
        // host.
        std::string host_header = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
        if (!default_port) host_header += ":" + url.port;
        websocket::response_type response;
        auto [ec] = co_await ws.async_handshake(response, host_header, url.target, kUseTuple);
        if (ec) co_return fail("WebSocket handshake", ec);
        extensions = std::string(response[beast::http::field::sec_websocket_extensions]);
        co_return std::nullopt;
    }

    // After a local close the error code only shows a cancelled or closed socket, so the flags are
    // consulted first to report the real cause. A timeout takes precedence over an abort.
    std::optional<WsError> fail(std::string_view stage, const error_code& ec) {
        if (timed_out) return WsError{fmt::format("{}: deadline has elapsed", stage), true};
        if (aborted) return WsError{fmt::format("{}: connection aborted", stage), false};
        return WsError{describe(stage, ec), false};
    }

    asio::awaitable<std::optional<WsError>> connect(const WsUrl& url) {
        auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kUseTuple);
        if (rec) co_return fail(fmt::format("resolving {}", url.host), rec);
        // An abort may arrive after resolving succeeded but before this coroutine resumes. There
        // was no socket to close then, so only the flag can stop the connection from being opened.
        if (aborted) co_return fail("connecting", asio::error::operation_aborted);

        if (url.secure) {
            tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
            error_code ec;
            tls_context->set_default_verify_paths(ec);
            if (ec) co_return WsError{describe("loading the system trust store", ec)};
            if (!options.extra_ca_pem.empty()) {
                tls_context->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
                if (ec) co_return WsError{describe("adding the extra certificate authority", ec)};
            }
            tls_context->set_verify_mode(asio::ssl::verify_peer);
            tls = std::make_unique<TlsWs>(executor, *tls_context);
        } else {
            plain = std::make_unique<PlainWs>(executor);
        }
        auto* socket = lowest();
        // Tries the resolved endpoints in turn until one accepts, all under the watchdog armed by
        // the caller.
        auto [cec, endpoint] = co_await socket->async_connect(endpoints, kUseTuple);
        (void)endpoint;
        if (cec) co_return fail(fmt::format("connecting to {}:{}", url.host, url.port), cec);
        if (aborted) co_return fail("connecting", asio::error::operation_aborted);
        error_code ignored;
        socket->socket().set_option(tcp::no_delay(true), ignored);

        if (plain) co_return co_await handshake(*plain, url);

        auto& ssl = tls->next_layer();
        // The server name is part of the first TLS message, so it must be set before the handshake
        // starts.
        if (!SSL_set_tlsext_host_name(ssl.native_handle(), url.host.c_str())) {
            co_return WsError{"TLS: unable to set the server name"};
        }
        // Peer verification alone checks the certificate chain. This callback also ties the
        // certificate to the requested host; without it, a valid certificate issued for another
        // host would be accepted.
        ssl.set_verify_callback(asio::ssl::host_name_verification(url.host));
        auto [hec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, kUseTuple);
        if (hec) co_return fail("TLS handshake", hec);
        co_return co_await handshake(*tls, url);
    }

    template <class Ws>
    asio::awaitable<std::optional<WsError>> send(Ws& ws, std::string text) {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text), kUseTuple);
        (void)n;
        if (ec) co_return fail("sending", ec);
        co_return std::nullopt;
    }

    template <class Ws>
    asio::awaitable<std::variant<WsFrame, WsError>> read(Ws& ws) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, kUseTuple);
        (void)n;
        if (ec) {
            // Checked before the code is classified, so that a local abort is never reported as an
            // orderly close by the peer.
            if (aborted) co_return WsError{"reading: connection aborted"};
            WsError error{describe("reading", ec)};
            error.closed = ec == websocket::error::closed || ec == asio::error::eof ||
                           ec == beast::http::error::end_of_stream;
            co_return error;
        }
        WsFrame frame;
        frame.kind = ws.got_text() ? WsFrameKind::Text : WsFrameKind::Binary;
        frame.payload = beast::buffers_to_string(buffer.data());
        co_return frame;
    }
};

WsClient::WsClient(asio::any_io_executor executor, WsClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {}

// The flag is set before closing so that interrupted operations report an abort. Disarming lets
// the pending timer wait drop its reference to Impl instead of holding it until expiry.
WsClient::~WsClient() {
    impl_->aborted = true;
    impl_->disarm();
    impl_->close_socket();
}

asio::awaitable<std::optional<WsError>> WsClient::connect(WsUrl url, Duration limit) {
    // This copy is made when the coroutine first runs, not when it is called, so the client must
    // still exist at that point. Afterwards it may be destroyed while the operation is pending.
    auto impl = impl_;
    // The streams are never reset, so once one has been built a further connect is refused, even
    // if the first attempt failed.
    if (impl->plain || impl->tls) co_return WsError{"connect called twice"};
    impl->arm(limit);
    auto result = co_await impl->connect(url);
    bool timed_out = impl->timed_out;
    impl->disarm();
    if (result && timed_out) result->timed_out = true;
    if (result) impl->close_socket();
    co_return result;
}

asio::awaitable<std::optional<WsError>> WsClient::send_text(std::string text, Duration limit) {
    auto impl = impl_;
    if (!impl->plain && !impl->tls) co_return WsError{"sending: not connected"};
    impl->arm(limit);
    // (No co_await inside ?: here: g++ 12 destroys the result twice.)
    std::optional<WsError> result;
    if (impl->plain) {
        result = co_await impl->send(*impl->plain, std::move(text));
    } else {
        result = co_await impl->send(*impl->tls, std::move(text));
    }
    impl->disarm();
    // A failed write may have left part of a frame on the wire, after which nothing more can be
    // sent in step. Closing also ends a pending read.
    if (result) impl->close_socket();
    co_return result;
}

// Runs without a watchdog, so it waits as long as the peer stays silent. An abort or a failed
// send_text ends it by closing the socket.
asio::awaitable<std::variant<WsFrame, WsError>> WsClient::read() {
    auto impl = impl_;
    if (impl->plain) co_return co_await impl->read(*impl->plain);
    if (impl->tls) co_return co_await impl->read(*impl->tls);
    co_return WsError{"reading: not connected"};
}

void WsClient::abort() {
    impl_->aborted = true;
    impl_->close_socket();
}

// Empty until the opening handshake has succeeded.
std::string WsClient::accepted_extensions() const { return impl_->extensions; }

}  // namespace platform::net
