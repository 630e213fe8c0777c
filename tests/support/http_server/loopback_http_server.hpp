// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: plain or TLS (with a certificate
// handed in), keep-alive, and answers that can be delayed, never sent, or cut off.
//
// The server runs on its own thread; every method is safe to call from the test's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_http {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Value of the first header with this name (any letter case), "" when absent.
    std::string header(std::string_view name) const;
};

struct Reply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    // Never answer (the connection stays open until the client gives up or the server stops).
    bool hang = false;
    // Send the head, then only part of the body, then stall.
    bool stall_in_body = false;
    // Close the connection after this answer.
    bool close = false;
    // Read the request, then close the connection without any answer.
    bool drop = false;
};

struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    // Plain HTTP, or HTTPS with `tls`.
    explicit LoopbackHttpServer(Handler handler, const TlsIdentity* tls = nullptr);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (or "https://localhost:<port>" with TLS), no path.
    std::string base_url() const;

    // TCP connections accepted so far, requests served.
    int connections() const;
    std::vector<Request> requests() const;

    // Closes every idle keep-alive connection (to test a pooled connection the server dropped);
    // waits until there is at least one.
    void close_idle();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace test_http
