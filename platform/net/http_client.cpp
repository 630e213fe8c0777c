/*
 * Sends HTTP POST requests over plain or TLS connections as coroutines and keeps idle connections
 * for reuse. Both post_json overloads lead to post, which checks the headers, takes a pooled
 * connection or opens one, runs the exchange and decodes the body to UTF-8. One deadline, set as
 * post starts, spans name lookup, connect, handshake, write and read, including a second attempt.
 * The pool in Impl is shared between requests and its lock is never held across a suspension. A
 * connection goes back only after a complete keep-alive response; otherwise it is destroyed with
 * the request.
 */
#include "platform/net/http_client.hpp"

#include "platform/log.hpp"
#include "platform/net/charset.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Completions arrive as tuples with the error code in front instead of as exceptions, so failures
// are handled by checking that code.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_default_port(bool secure, std::string_view port) { return port == (secure ? "443" : "80"); }

}  // namespace

// ----- URLs -----------------------------------------------------------------------------------

std::string HttpUrl::to_string() const {
    std::string out = secure ? "https://" : "http://";
    if (host.find(':') != std::string::npos) out += "[" + host + "]";
    else out += host;
    if (!is_default_port(secure, port)) out += ":" + port;
    out += target;
    return out;
}

// Scheme, host and port are kept, while the whole target goes, any query included. "info" becomes
// "/info" and an empty path becomes "/".
HttpUrl HttpUrl::with_path(std::string_view path) const {
    HttpUrl u = *this;
    u.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    return u;
}

// Splits the text by hand into scheme, authority and target; the string alternative of the result
// is the reason for a refusal. Scheme and host are lowered and the port is always filled in, so
// equal origins compare equal as pool keys.
std::variant<HttpUrl, std::string> parse_http_url(std::string_view text) {
    HttpUrl url;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string("relative URL without a base");
    std::string scheme = lower(text.substr(0, scheme_end));
    if (scheme == "https") url.secure = true;
    else if (scheme == "http") url.secure = false;
    else return "unsupported URL scheme: " + scheme;
    std::string_view rest = text.substr(scheme_end + 3);
    auto path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    if (authority.find('@') != std::string_view::npos) return std::string("credentials in URL are not supported");
    std::string_view host, port;
    // Brackets must be handled first because an IPv6 address contains colons itself. An
    // unbracketed "::1" takes the other branch, is cut at its first colon and fails as an empty
    // host.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::string("invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::string("invalid port number");
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::string("empty host");
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '\\') return std::string("invalid domain character");
    url.host = lower(host);
    if (port.empty()) {
        url.port = url.secure ? "443" : "80";
    } else {
        // Five digits at most keep stoul from overflowing or throwing; 99999 still gets through
        // and is caught by the range check.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string("invalid port number");
        unsigned long p = std::stoul(std::string(port));
        if (p > 65535) return std::string("invalid port number");
        // Printing the number again drops leading zeros: "00443" becomes "443" and is recognised
        // as the default https port.
        url.port = std::to_string(p);
    }
    auto fragment = path.find('#');
    // A fragment is never sent to a server: "/a?b#c" gives "/a?b", and a path of only "#c" ends up
    // as "/".
    if (fragment != std::string_view::npos) path = path.substr(0, fragment);
    url.target = path.empty() ? "/" : (path.front() == '?' ? "/" + std::string(path) : std::string(path));
    return url;
}

// A code outside the table, such as 299, yields the placeholder text. The views point at string
// literals, so they stay valid for the whole run.
std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// ----- connections and the pool ----------------------------------------------------------------

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One transport with its read buffer, idle in the pool or owned by a single request. When tls is
// set, plain stays unconnected and traffic runs over the stream inside tls, so socket and timeout
// work must go through lowest().
struct Connection {
    explicit Connection(const asio::any_io_executor& ex) : plain(ex) {}

    beast::tcp_stream plain;              // used directly for http://
    std::unique_ptr<TlsStream> tls;       // https:// (owns its own tcp_stream)
    // Holds bytes read from the stream but not yet parsed, so it has to stay with the connection
    // from one read to the next.
    beast::flat_buffer buffer;

    beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : plain; }

    // Whether an idle connection is still usable: the peer has not closed it and sent nothing.
    bool looks_alive() {
        auto& sock = lowest().socket();
        // Leftover bytes belong to no request and would be parsed as the start of the next
        // response.
        if (!sock.is_open() || buffer.size() != 0) return false;
        char c;
        // Peeks without blocking or consuming. 0 means the peer has closed and 1 means unrequested
        // data; only "would block" shows a quiet, open connection.
        ssize_t n = ::recv(sock.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
};

// A socket is tied to the execution context it was created on, so the context is part of the key:
// a request running on another one gets a connection of its own.
struct PoolKey {
    const void* context;
    std::string origin;
    bool operator==(const PoolKey&) const = default;
};
struct PoolKeyHash {
    std::size_t operator()(const PoolKey& k) const {
        return std::hash<const void*>()(k.context) ^ std::hash<std::string>()(k.origin);
    }
};

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    asio::ssl::context tls_context{asio::ssl::context::tls_client};
    // Guards idle. It is a plain mutex, so it must not be held over a co_await.
    mutable std::mutex pool_mutex;
    std::unordered_map<PoolKey, std::deque<std::unique_ptr<Connection>>, PoolKeyHash> idle;

    // Takes from the back, the most recently returned connection and so the least likely to have
    // timed out at the server. Dead ones met on the way are destroyed, which closes them. Null
    // tells the caller to open a new one.
    std::unique_ptr<Connection> take_idle(const PoolKey& key) {
        std::lock_guard lk(pool_mutex);
        auto it = idle.find(key);
        if (it == idle.end()) return nullptr;
        auto& list = it->second;
        while (!list.empty()) {
            auto c = std::move(list.back());
            list.pop_back();
            if (c->looks_alive()) return c;
        }
        return nullptr;
    }

    // Returned connections join at the back and the surplus leaves from the front, oldest first.
    // With max_idle_per_host at 0 even the one just added is dropped, which turns pooling off.
    void give_back(const PoolKey& key, std::unique_ptr<Connection> c) {
        std::lock_guard lk(pool_mutex);
        auto& list = idle[key];
        list.push_back(std::move(c));
        while (list.size() > options.max_idle_per_host) list.pop_front();
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

// Counts what is stored without probing it, so connections the peer has closed meanwhile are
// included.
std::size_t HttpClient::idle_connections() const {
    std::lock_guard lk(impl_->pool_mutex);
    std::size_t n = 0;
    for (auto& [k, v] : impl_->idle) n += v.size();
    return n;
}

// Prepares the TLS context once for all connections; a failure to load certificates returns a
// message instead of a client. The result is a shared_ptr because post calls shared_from_this,
// which throws on an object no shared_ptr owns.
std::variant<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    beast::error_code ec;
    impl->tls_context.set_default_verify_paths(ec);
    if (ec) return "loading the system trust store: " + ec.message();
    if (!impl->options.extra_ca_pem.empty()) {
        // Adds to the system's authorities rather than replacing them.
        impl->tls_context.add_certificate_authority(asio::buffer(impl->options.extra_ca_pem), ec);
        if (ec) return "loading the extra certificate authority: " + ec.message();
    }
    // Without this, OpenSSL's client default would let a handshake succeed with an untrusted
    // certificate. The host name is checked separately, per connection, in open_connection.
    impl->tls_context.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(impl->tls_context.native_handle(), TLS1_2_VERSION);
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// ----- one request -------------------------------------------------------------------------------

namespace {

std::string describe(const beast::error_code& ec) {
    // Beast's stream timer and the operating system report timeouts with different codes; both get
    // the same text.
    if (ec == beast::error::timeout || ec == asio::error::timed_out) return "operation timed out";
    if (ec.category() == asio::error::get_ssl_category()) return "TLS error: " + ec.message();
    return ec.message();
}

HttpError send_error(const HttpUrl& url, std::string cause, bool timed_out) {
    return HttpError{HttpError::Kind::Send, "error sending request for url (" + url.to_string() + ")",
                     std::move(cause), timed_out};
}

HttpError body_error(std::string cause, bool timed_out) {
    return HttpError{HttpError::Kind::Body, "error reading a body from connection", std::move(cause), timed_out};
}

// Decides whether a server name is sent in the handshake: that TLS extension carries DNS names,
// not addresses.
bool is_ip_literal(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Resolves and connects (and runs TLS) within the deadline. Returns the error cause, if any.
asio::awaitable<std::optional<std::pair<std::string, bool>>> open_connection(Connection& c, const HttpUrl& url,
                                                                              asio::ssl::context& tls_context,
                                                                              Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    // The bool in the returned pair tells whether the cause was a timeout. All parameters but the
    // deadline are references and must outlive this coroutine, which holds because post awaits it
    // directly.
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    tcp::resolver::results_type endpoints;
    if (Clock::now() >= deadline) co_return std::pair{std::string("operation timed out"), true};
    {
        asio::steady_timer timer(ex, deadline);
        // The resolver has no timeout of its own, so it races a timer and the loser is cancelled.
        // Since errors come as tuple values, a failed lookup also ends the race; index 1 means the
        // timer came first.
        auto result = co_await (resolver.async_resolve(url.host, url.port, kTuple) || timer.async_wait(kTuple));
        if (result.index() == 1) co_return std::pair{std::string("operation timed out"), true};
        auto [ec, found] = std::get<0>(std::move(result));
        if (ec) co_return std::pair{"dns error: " + ec.message(), false};
        endpoints = std::move(found);
    }

    // Must precede the call to lowest(): that picks the stream inside tls once tls exists, and
    // otherwise the plain one.
    if (url.secure) c.tls = std::make_unique<TlsStream>(ex, tls_context);
    beast::tcp_stream& stream = c.lowest();
    // One absolute limit for the whole connect, even when several addresses are tried in turn.
    stream.expires_at(deadline);
    auto [ec, ep] = co_await stream.async_connect(endpoints, kTuple);
    if (ec) co_return std::pair{"tcp connect error: " + describe(ec), ec == beast::error::timeout};
    // Turns off Nagle's algorithm so that small writes are not held back. The outcome is not
    // checked; the connection works without the option too.
    stream.socket().set_option(tcp::no_delay(true), ec);

    if (c.tls) {
        // The server name travels in the first handshake message, so it has to be set before
        // async_handshake. Servers with several hosts choose their certificate by it.
        if (!is_ip_literal(url.host) && !SSL_set_tlsext_host_name(c.tls->native_handle(), url.host.c_str()))
            co_return std::pair{std::string("TLS error: cannot set the server name"), false};
        // A trusted chain alone would also accept a certificate issued for some other host; this
        // ties it to the host in the URL.
        c.tls->set_verify_callback(asio::ssl::host_name_verification(url.host));
        stream.expires_at(deadline);
        auto [hec] = co_await c.tls->async_handshake(asio::ssl::stream_base::client, kTuple);
        if (hec) {
            std::string cause = describe(hec);
            // The handshake error alone is often vague, so OpenSSL's verification reason is
            // appended in brackets when there is one.
            long v = SSL_get_verify_result(c.tls->native_handle());
            if (v != X509_V_OK) cause += " (" + std::string(X509_verify_cert_error_string(v)) + ")";
            co_return std::pair{cause, hec == beast::error::timeout};
        }
    }
    co_return std::nullopt;
}

// How far an exchange got. HeadFailedEarly covers a failed write and a connection that ended while
// the response head was awaited; it is the one failure that post may answer with a second attempt.
enum class Stage { Sent, HeadFailedEarly, HeadFailed, BodyFailed, Done };

struct Exchange {
    Stage stage = Stage::Sent;
    beast::error_code ec;
    // Empty until the request has been written. post reads it only after Stage::Done, when it
    // holds the full response.
    std::optional<http::response_parser<http::string_body>> parser;
};

// Writes the request and reads the response on either stream type, with timeouts set on the layer
// below. The outcome is reported through out, not by exception or return value. Each phase sets
// the same absolute deadline, so a slow phase leaves less time for the next.
template <class Stream>
asio::awaitable<void> exchange_on(Stream& stream, Connection& c, http::request<http::string_body>& req,
                                  Clock::time_point deadline, Exchange& out) {
    beast::tcp_stream& low = c.lowest();
    low.expires_at(deadline);
    auto [wec, written] = co_await http::async_write(stream, req, kTuple);
    (void)written;
    if (wec) {
        out.stage = Stage::HeadFailedEarly;
        out.ec = wec;
        co_return;
    }
    out.parser.emplace();
    // Sets a 256 MiB ceiling in place of Beast's smaller default of 8 MiB for responses; a larger
    // body ends in an error. It has to be set before the header is read, where a declared length
    // is already checked.
    out.parser->body_limit(std::uint64_t{256} * 1024 * 1024);
    low.expires_at(deadline);
    // Reading the head apart from the body is what lets a dropped connection be told from a broken
    // response.
    auto [hec, hn] = co_await http::async_read_header(stream, c.buffer, *out.parser, kTuple);
    (void)hn;
    if (hec) {
        // These codes mean the connection ended. A close in the middle of the head reports a
        // partial message instead and so becomes HeadFailed.
        bool nothing = hec == http::error::end_of_stream || hec == asio::error::eof ||
                       hec == asio::error::connection_reset || hec == asio::ssl::error::stream_truncated;
        out.stage = nothing ? Stage::HeadFailedEarly : Stage::HeadFailed;
        out.ec = hec;
        co_return;
    }
    low.expires_at(deadline);
    // Continues with the same parser and buffer, as the header read may already have pulled in
    // part of the body.
    auto [bec, bn] = co_await http::async_read(stream, c.buffer, *out.parser, kTuple);
    (void)bn;
    if (bec) {
        out.stage = Stage::BodyFailed;
        out.ec = bec;
        co_return;
    }
    out.stage = Stage::Done;
}

// A missing header gives an empty string, which decode_body treats as UTF-8.
std::string header_content_type(const http::response<http::string_body>& res) {
    auto it = res.find(http::field::content_type);
    return it == res.end() ? std::string() : std::string(it->value());
}

}  // namespace

// Asio coroutines start only when awaited, so the text behind url_text must still exist then.
// After parsing, the URL lives in this coroutine's own frame.
asio::awaitable<HttpResult> HttpClient::post_json(std::string_view url_text, std::string body, bool repeatable) {
    auto parsed = parse_http_url(url_text);
    if (auto* err = std::get_if<std::string>(&parsed))
        co_return HttpError{HttpError::Kind::InvalidUrl, "builder error for url (" + std::string(url_text) + ")", *err,
                            false};
    co_return co_await post_json(std::get<HttpUrl>(parsed), std::move(body), repeatable);
}

asio::awaitable<HttpResult> HttpClient::post_json(const HttpUrl& url, std::string body, bool repeatable) {
    // A named value: g++ 12 destroys a braced temporary inside co_await twice.
    HttpPost how;
    how.repeatable = repeatable;
    co_return co_await post(url, std::move(body), std::move(how));
}

namespace {
// Whether a header value can go on the wire as it is: no line break, NUL or other control
// character that would end the header or forge another one.
bool sendable_header_value(std::string_view value) {
    // The unsigned type keeps bytes from 0x80 up from looking like control characters. A tab is
    // allowed, while "a\r\nX: 1" is refused. An empty value passes, which is why post tests for
    // empty names itself.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}
}  // namespace

asio::awaitable<HttpResult> HttpClient::post(const HttpUrl& url_in, std::string body, HttpPost how) {
    const HttpUrl url = url_in;  // the caller's copy may not outlive the first suspension
    const bool repeatable = how.repeatable;
    for (const auto& h : how.headers)
        if (!sendable_header_value(h.value) || !sendable_header_value(h.name) || h.name.empty())
            co_return HttpError{HttpError::Kind::InvalidUrl, "builder error for url (" + url.to_string() + ")",
                                "invalid header value for " + platform::log::escape(h.name), false};
    if (!sendable_header_value(how.content_type))
        co_return HttpError{HttpError::Kind::InvalidUrl, "builder error for url (" + url.to_string() + ")",
                            "invalid content type", false};
    // Keeps the client, with its pool and TLS context, alive across suspensions even if the caller
    // drops its last reference.
    auto self = shared_from_this();
    // Fixed once for both attempts: with a 10 second timeout, a first attempt that fails after 3
    // leaves 7 for the second.
    const Clock::time_point deadline = Clock::now() + impl_->options.timeout;
    // parse_http_url refuses an empty host, but an HttpUrl can also be filled in by hand.
    if (url.host.empty()) co_return HttpError{HttpError::Kind::InvalidUrl, "builder error", "empty host", false};
    auto ex = co_await asio::this_coro::executor;
    // The port is written out even when it is the default, unlike in the Host header below.
    PoolKey key{&asio::query(ex, asio::execution::context),
                (url.secure ? "https://" : "http://") + url.host + ":" + url.port};

    http::request<http::string_body> req{http::verb::post, url.target, 11};
    req.set(http::field::host, is_default_port(url.secure, url.port) ? url.host : url.host + ":" + url.port);
    req.set(http::field::content_type, how.content_type);
    req.set(http::field::accept, "*/*");
    // set replaces a field of the same name, so the caller's headers override the ones above, such
    // as Accept.
    for (const auto& h : how.headers) req.set(h.name, h.value);
    req.body() = std::move(body);
    req.keep_alive(true);
    // Derives Content-Length from the body, so it must come after the body is in place.
    req.prepare_payload();

    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only the first attempt asks the pool; the second opens a fresh connection, so it cannot
        // meet another stale one. The request is passed by reference and survives the first write
        // for reuse.
        std::unique_ptr<Connection> conn = attempt == 0 ? impl_->take_idle(key) : nullptr;
        const bool reused = conn != nullptr;
        if (!conn) {
            conn = std::make_unique<Connection>(ex);
            auto failure = co_await open_connection(*conn, url, impl_->tls_context, deadline);
            // A failed connect is final and is not tried again.
            if (failure) co_return send_error(url, failure->first, failure->second);
        }
        Exchange x;
        if (conn->tls) co_await exchange_on(*conn->tls, *conn, req, deadline, x);
        else co_await exchange_on(conn->plain, *conn, req, deadline, x);

        const bool timed_out = x.ec == beast::error::timeout;
        switch (x.stage) {
            case Stage::HeadFailedEarly:
                // A pooled connection the server closed meanwhile: try once more on a new one,
                // when sending the request twice can do no harm.
                if (reused && !timed_out && repeatable) continue;
                // Also reached when the request is not repeatable: the server may have acted on it
                // before the connection dropped, and sending it again could do so twice.
                co_return send_error(url, describe(x.ec), timed_out);
            case Stage::HeadFailed:
            case Stage::Sent:
                co_return send_error(url, describe(x.ec), timed_out);
            case Stage::BodyFailed:
                co_return body_error(describe(x.ec), timed_out);
            case Stage::Done: break;
        }
        auto& res = x.parser->get();
        HttpResponse out;
        // Any status, 404 or 500 included, is returned as a response; HttpError is kept for
        // failures to get one.
        out.status = res.result_int();
        out.content_type = header_content_type(res);
        out.body = decode_body(res.body(), out.content_type);
        // Otherwise conn is destroyed on return, which closes the socket.
        if (res.keep_alive() && x.parser->is_done()) {
            // Clears this request's deadline so that it does not stay on the pooled stream; the
            // next exchange sets its own.
            conn->lowest().expires_never();
            impl_->give_back(key, std::move(conn));
        }
        co_return out;
    }
    co_return send_error(url, "connection closed before message completed", false);
}

}  // namespace platform::net
