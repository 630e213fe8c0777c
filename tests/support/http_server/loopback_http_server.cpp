/*
 * Runs a small HTTP server whose connections are coroutines on a single io_context, driven by one
 * background thread. The accept loop spawns a session per connection; a session does the TLS
 * handshake if there is an identity, then serve reads requests, records them, calls the handler
 * and acts out its Reply. Calls from other threads reach shared state through an atomic counter, a
 * mutex around the request list, or work posted to the context. The list of idle sockets has no
 * lock because only the context's thread touches it.
 */
#include "tests/support/http_server/loopback_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <cctype>
#include <list>
#include <optional>
#include <mutex>
#include <future>
#include <thread>

namespace test_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Makes awaited operations return their error code as a value instead of throwing, so a client
// hanging up simply ends the coroutine.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char matters: std::tolower is undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

std::string Request::header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

struct LoopbackHttpServer::Impl {
    Handler handler;
    // Pending sessions are coroutine frames owned by the context: it is destroyed first (see
    // ~Impl) so that they go while the TLS context they use still exists.
    std::unique_ptr<asio::io_context> ctx_owner = std::make_unique<asio::io_context>();
    // Members are built in declaration order, so the context must come before this reference and
    // the acceptor.
    asio::io_context& ctx = *ctx_owner;
    std::optional<tcp::acceptor> acceptor{std::in_place, ctx};
    std::unique_ptr<asio::ssl::context> tls;
    std::thread thread;
    std::atomic<int> connections{0};
    mutable std::mutex m;
    std::vector<Request> requests;
    // Sockets of connections waiting for their next request.
    std::list<tcp::socket*> idle;

    // Answers requests on one connection until it ends. `stream` carries the bytes, either the
    // socket itself or the TLS layer over it; `sock` is always the TCP socket, which close_idle
    // needs.
    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, tcp::socket& sock) {
        // Kept across requests, because a read may already have taken in the start of the next
        // one.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            // Listed as idle only while waiting in the read. List iterators stay valid while other
            // sessions add or remove their entries.
            std::list<tcp::socket*>::iterator me = idle.insert(idle.end(), &sock);
            auto [ec, n] = co_await http::async_read(stream, buffer, req, kTuple);
            idle.erase(me);
            if (ec) co_return;
            Request r;
            r.method = std::string(req.method_string());
            r.target = std::string(req.target());
            for (auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            r.body = req.body();
            {
                std::lock_guard lk(m);
                // Recorded before the handler runs, so dropped and hung requests appear in
                // requests() too.
                requests.push_back(r);
            }
            // The handler runs on the server's only thread: while it blocks, all connections wait.
            // Reply.delay holds up just this one, since its timer suspends the coroutine.
            Reply reply = handler(r);
            if (reply.drop) co_return;
            if (reply.delay.count() > 0) {
                asio::steady_timer t(ctx, reply.delay);
                co_await t.async_wait(kTuple);
            }
            if (reply.hang) {
                asio::steady_timer t(ctx, std::chrono::hours(1));
                co_await t.async_wait(kTuple);
                co_return;
            }
            if (reply.stall_in_body) {
                // Announces 100 bytes more than it sends: a 20-byte body goes out under
                // Content-Length 120, so the client keeps waiting for the rest.
                std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " +
                                   reply.content_type + "\r\nContent-Length: " +
                                   std::to_string(reply.body.size() + 100) + "\r\n\r\n" + reply.body;
                co_await asio::async_write(stream, asio::buffer(head), kTuple);
                asio::steady_timer t(ctx, std::chrono::hours(1));
                co_await t.async_wait(kTuple);
                co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
            res.set(http::field::content_type, reply.content_type);
            res.body() = reply.body;
            // The connection persists only if the client wants it and the reply does not ask to
            // close.
            res.keep_alive(!reply.close && req.keep_alive());
            // Sets Content-Length from the body, so the body has to be in place first.
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
            if (wec || !res.keep_alive()) co_return;
        }
    }

    ~Impl() {
        // The acceptor uses the context, so it goes first.
        acceptor.reset();
        ctx_owner.reset();
    }

    // Owns the socket in its coroutine frame, which keeps the pointer in `idle` valid while serve
    // runs.
    asio::awaitable<void> session(tcp::socket sock) {
        if (tls) {
            beast::ssl_stream<tcp::socket&> stream(sock, *tls);
            auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
            if (ec) co_return;
            co_await serve(stream, sock);
        } else {
            co_await serve(sock, sock);
        }
        beast::error_code ignored;
        sock.shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, sock] = co_await acceptor->async_accept(kTuple);
            if (ec) co_return;
            // Counts TCP connections before any handshake, so failed TLS handshakes are included.
            ++connections;
            asio::co_spawn(ctx, session(std::move(sock)), asio::detached);
        }
    }
};

// Everything the sessions read, handler and TLS context included, is set before the thread starts.
// The socket is already listening by then, so clients can connect as soon as the constructor
// returns.
LoopbackHttpServer::LoopbackHttpServer(Handler handler, const TlsIdentity* tls) : impl_(std::make_shared<Impl>()) {
    impl_->handler = std::move(handler);
    if (tls) {
        impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
        impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port; port() reads it back from the acceptor.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor->open(ep.protocol());
    impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen();
    asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->ctx.run(); });
}

// Joining before Impl is destroyed ensures that no coroutine is running when its frame is torn
// down. Suspended sessions, such as hung replies, do not delay this.
LoopbackHttpServer::~LoopbackHttpServer() {
    impl_->ctx.stop();
    impl_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return impl_->acceptor->local_endpoint().port(); }

std::string LoopbackHttpServer::base_url() const {
    return impl_->tls ? "https://localhost:" + std::to_string(port()) : "http://127.0.0.1:" + std::to_string(port());
}

int LoopbackHttpServer::connections() const { return impl_->connections.load(); }

std::vector<Request> LoopbackHttpServer::requests() const {
    std::lock_guard lk(impl_->m);
    return impl_->requests;
}

// Must not be called from the handler: it waits for work on the thread the handler occupies. If no
// connection becomes idle within about 30 seconds, it returns without closing one.
void LoopbackHttpServer::close_idle() {
    // A session that has just answered may not be back at its read yet: wait (bounded) until at
    // least one connection is idle, so the close cannot miss it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::promise<std::size_t> done;
        // Capturing `done` by reference works because the caller blocks on its future until the
        // value is set.
        asio::post(impl_->ctx, [this, &done] {
            std::size_t closed = 0;
            for (tcp::socket* s : impl_->idle) {
                beast::error_code ec;
                s->shutdown(tcp::socket::shutdown_both, ec);
                // Closing aborts the pending read. The session resumes only after this function
                // returns, so `idle` does not change during the loop.
                s->close(ec);
                ++closed;
            }
            done.set_value(closed);
        });
        if (done.get_future().get() > 0 || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_http
