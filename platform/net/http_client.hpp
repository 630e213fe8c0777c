// The HTTP client of the whole system: HTTP/1.1 over TLS (or plain TCP for http:// URLs), for
// coroutines on an Asio executor.
//
//   auto http = platform::net::HttpClient::create({.timeout = std::chrono::seconds(10)});
//   auto answer = co_await http->post_json("https://example.org/info", R"({"type":"meta"})");
//   if (auto* r = std::get_if<platform::net::HttpResponse>(&answer)) use(r->status, r->body);
//
// - TLS verifies the server against the system trust store (plus an extra CA that only tests set)
//   and the URL's host name, and sends the host name as SNI.
// - One absolute deadline per request, from the start of the connection (or the reuse of a pooled
//   one) to the last byte of the body: connecting, TLS, sending, waiting for the head and reading
//   the body all count against it.
// - Connections are kept alive and reused (one pool per client, keyed by scheme, host and port).
//   A pooled connection that fails before any byte of the answer arrived is replaced once by a
//   fresh one, but only for requests the caller marks as safe to send twice (queries); a signed
//   action is never sent a second time, since the first copy may already have been executed.
//   Nothing else is ever retried.
// - The body is decoded by the charset the answer declares (UTF-8 when none; ISO-8859-1,
//   Windows-1252 and US-ASCII converted); malformed UTF-8 becomes U+FFFD.
// - Headers sent: Host, Content-Type "application/json" (POST), Accept "*/*", Content-Length.
//   No user agent.
//
// A client is shared through its handle (std::shared_ptr); any number of requests may run on it
// at once from different tasks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::net {

// A parsed absolute http:// or https:// URL.
struct HttpUrl {
    bool secure = true;
    std::string host;    // without brackets for IPv6 literals
    std::string port;    // explicit, or the scheme's default
    std::string target;  // path and query, at least "/"

    // scheme://host[:port]target, the port only when it is not the scheme's default.
    std::string to_string() const;
    // The same URL with its path replaced by `path` and no query.
    HttpUrl with_path(std::string_view path) const;
};

// Parses an absolute http/https URL with a host; the error text names what is wrong.
std::variant<HttpUrl, std::string> parse_http_url(std::string_view text);

struct HttpClientOptions {
    // The overall deadline of one request.
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
    // An extra trusted certificate authority (PEM) on top of the system trust store. Only tests
    // set it, to trust the loopback fake's own CA.
    std::string extra_ca_pem;
    // Idle connections kept per host.
    std::size_t max_idle_per_host = 4;
};

// The answer to one request: the status and the whole body, decoded to UTF-8.
struct HttpResponse {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// Why a request gave no answer.
struct HttpError {
    enum class Kind : std::uint8_t {
        InvalidUrl,  // the URL or a header value cannot be requested; nothing was sent
        Send,        // no connection, TLS failure, sending failed, or no answer head arrived
        Body,        // the head arrived but the body could not be read
    };
    Kind kind = Kind::Send;
    // The outermost message: "error sending request for url (https://...)",
    // "error reading a body from connection", "builder error for url (...)".
    std::string message;
    // What caused it ("operation timed out", "certificate verify failed", "Connection refused").
    std::string cause;
    // The request ran out of its deadline.
    bool timed_out = false;

    // The message and its cause: "error sending request for url (...): operation timed out".
    std::string full_text() const { return cause.empty() ? message : message + ": " + cause; }
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// One extra request header.
struct HttpHeader {
    std::string name;
    std::string value;
};

// How a POST other than a JSON query is sent.
struct HttpPost {
    std::string content_type = "application/json";
    // Sent after the standard headers. A value holding a line break or another control character
    // (other than a tab) cannot be sent: the request then fails as InvalidUrl without any I/O.
    std::vector<HttpHeader> headers;
    // See post_json.
    bool repeatable = true;
};

// The standard reason phrase of a status code ("Too Many Requests"), or "<unknown status code>".
std::string_view reason_phrase(unsigned status);

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    // Fails (returns the message) only when the TLS context cannot be set up.
    static std::variant<std::shared_ptr<HttpClient>, std::string> create(HttpClientOptions options = {});

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const;

    // POSTs `body` with Content-Type "application/json" and reads the whole answer. Runs on the
    // awaiting coroutine's executor; an abandoned request closes its connection.
    // `repeatable`: the request may be sent again on a fresh connection when a pooled one turns
    // out to be closed (true for queries, false for actions that change state).
    boost::asio::awaitable<HttpResult> post_json(const HttpUrl& url, std::string body, bool repeatable = true);
    boost::asio::awaitable<HttpResult> post_json(std::string_view url, std::string body, bool repeatable = true);

    // POSTs `body` with the content type and extra headers of `how`; otherwise as post_json.
    boost::asio::awaitable<HttpResult> post(const HttpUrl& url, std::string body, HttpPost how);

    // Idle pooled connections (for tests of reuse).
    std::size_t idle_connections() const;

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

}  // namespace platform::net
