/*
 * An HTTP and WebSocket server for tests, run by one thread on a loopback port. accept_loop treats
 * each new connection by the current admission, serve adds TLS if configured, and serve_stream
 * answers plain HTTP requests or hands an upgrade to run_session, which logs messages and answers
 * pings. Session objects and held sockets belong to the server thread, so public methods that act
 * on them post a function there. The logs are shared under a mutex and the switches are atomics,
 * which lets a test change behaviour and poll for results from its own thread.
 */
#include "tests/support/fake_exchange/fake_exchange.hpp"

#include "tests/support/fake_exchange/test_certificates.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <mutex>
#include <thread>

namespace fake_exchange {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Operations awaited with this return their error code in a tuple instead of throwing, so a lost
// connection leaves a coroutine by an ordinary return.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Folds ASCII letters only and ignores the locale, which is enough for header names.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The exchange's application ping as the client writes it.
bool is_app_ping(std::string_view text) {
    // A plain substring search, not JSON parsing: with a space after the colon the text does not
    // count as a ping and gets no pong.
    return text.find("\"method\":\"ping\"") != std::string_view::npos;
}
}  // namespace

// Gives the first match. An absent header and an empty one both give an empty string; count()
// tells them apart.
std::string Handshake::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return {};
}

int Handshake::count(std::string_view name) const {
    int n = 0;
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) ++n;
    return n;
}

// Hides the stream type, so that plain and TLS sessions fit in one list.
struct SessionBase {
    virtual ~SessionBase() = default;
    virtual void send(bool text, std::string payload) = 0;
    virtual void ping(std::string payload) = 0;
    virtual void drop() = 0;
    virtual void close() = 0;
};

struct FakeExchange::Impl {
    explicit Impl(Options opts) : options(opts), acceptor(std::make_unique<tcp::acceptor>(ioc)) {}
    // The server thread has stopped by now. The io_context (the first member, so the last to go)
    // destroys the coroutines still parked in it; io objects outside them must go first.
    ~Impl() {
        acceptor.reset();
        live.clear();
        hung.clear();
    }

    // Coroutines and posted functions refer to the Impl by plain pointer: they never outlive it.
    asio::io_context ioc;
    // Keeps run() going while nothing is pending; the destructor ends it with stop().
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    Options options;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Like tls and ca_pem, written before the server thread starts and only read afterwards, so it
    // needs no lock.
    std::uint16_t port = 0;
    std::unique_ptr<asio::ssl::context> tls;
    std::string ca_pem;
    std::thread thread;

    // The switches are set by the test thread and read by the server thread each time it comes to
    // a decision, so a change needs no posting.
    std::atomic<Admission> admission{Admission::Accept};
    std::atomic<bool> answer_pings{true};
    std::atomic<bool> reading{true};

    // Owned by the server thread.
    std::vector<std::shared_ptr<SessionBase>> live;
    // Holding the sockets keeps them open; letting one go would close it, and the client would see
    // an end instead of silence.
    std::vector<std::shared_ptr<tcp::socket>> hung;

    // Guards the handler and the logs below, which the test thread and the server thread both use.
    mutable std::mutex mutex;
    std::function<HttpResponse(const HttpRequest&)> http_handler;
    std::vector<std::chrono::steady_clock::time_point> attempt_times;
    std::vector<Handshake> handshakes;
    // The number is the session's index in handshakes.
    std::vector<std::pair<int, std::string>> messages;
    int pongs = 0;
    int ended = 0;

    template <class F>
    void locked(F&& f) {
        // The mutex is not recursive, so f must not call locked() or a public getter.
        std::lock_guard lock(mutex);
        f();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor->async_accept(kUseTuple);
            // An accept error, such as the acceptor having been closed, ends the loop for good.
            if (ec) co_return;
            // Logged before the admission is looked at, so attempts() also counts refused and
            // hanging connections, while sessions() counts completed upgrades.
            locked([&] { attempt_times.push_back(std::chrono::steady_clock::now()); });
            switch (admission.load()) {
                case Admission::Refuse: {
                    error_code ignored;
                    socket.close(ignored);
                    continue;
                }
                case Admission::Hang:
                    hung.push_back(std::make_shared<tcp::socket>(std::move(socket)));
                    continue;
                // The other admissions take effect only at the upgrade request or after it.
                default: break;
            }
            // Each connection gets a coroutine of its own, so a slow one does not hold up the next
            // accept.
            asio::co_spawn(ioc, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        if (!tls) {
            co_await serve_stream(beast::tcp_stream(std::move(socket)));
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUseTuple);
        // A client that rejects the certificate ends here and leaves only an attempt in the logs.
        if (ec) co_return;
        co_await serve_stream(std::move(stream));
    }

    template <class Stream>
    asio::awaitable<void> serve_stream(Stream stream) {
        // Shared by all requests of the connection: a read may already take in the start of the
        // next request, which the next round then needs.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [ec, n] = co_await http::async_read(stream, buffer, request, kUseTuple);
            (void)n;
            if (ec) co_return;
            if (websocket::is_upgrade(request)) {
                if (admission.load() == Admission::Decline) {
                    http::response<http::string_body> res{http::status::forbidden, request.version()};
                    res.set(http::field::content_type, "text/plain");
                    res.body() = "forbidden";
                    res.prepare_payload();
                    co_await http::async_write(stream, res, kUseTuple);
                    co_return;
                }
                // The stream is moved into the session, so this loop cannot go on with it.
                co_await run_session(std::move(stream), std::move(request));
                co_return;
            }
            HttpRequest req;
            req.method = std::string(request.method_string());
            req.target = std::string(request.target());
            for (const auto& f : request) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            req.body = request.body();
            std::function<HttpResponse(const HttpRequest&)> handler;
            // The handler is copied under the lock and called outside it, so it may use the
            // getters itself. It runs on the server thread and holds up every connection until it
            // returns.
            locked([&] { handler = http_handler; });
            HttpResponse reply = handler ? handler(req) : HttpResponse{};
            if (reply.hang || reply.delay.count() > 0) {
                auto executor = co_await asio::this_coro::executor;
                std::chrono::steady_clock::duration wait = reply.delay;
                // A hang overrides the delay: the connection stays silent for an hour and then
                // ends without an answer. The timer suspends this coroutine alone.
                if (reply.hang) wait = std::chrono::hours(1);
                asio::steady_timer timer(executor, wait);
                co_await timer.async_wait(kUseTuple);
                if (reply.hang) co_return;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), request.version()};
            res.set(http::field::content_type, reply.content_type);
            res.keep_alive(request.keep_alive());
            res.body() = std::move(reply.body);
            // Derives the length header from the body, so it must come after the body is set.
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(stream, res, kUseTuple);
            (void)wn;
            if (wec || !request.keep_alive()) co_return;
        }
    }

    // Sends frames one at a time through a queue, because a Beast stream allows only one write in
    // progress. Only the server thread uses its members, so they need no lock.
    template <class Stream>
    struct Session : SessionBase, std::enable_shared_from_this<Session<Stream>> {
        explicit Session(Stream s) : ws(std::move(s)) {}
        websocket::stream<Stream> ws;
        struct Out {
            enum Kind { Text, Binary, Ping, Close } kind;
            std::string data;
        };
        std::deque<Out> queue;
        // True while the front of the queue is being sent.
        bool writing = false;
        // Set by drop() or at the end of the read loop; from then on pump() starts nothing.
        bool closed = false;

        void send(bool text, std::string payload) override {
            queue.push_back({text ? Out::Text : Out::Binary, std::move(payload)});
            pump();
        }
        void ping(std::string payload) override {
            queue.push_back({Out::Ping, std::move(payload)});
            pump();
        }
        void close() override {
            // Goes to the back of the queue, so frames sent earlier leave before the closing
            // handshake.
            queue.push_back({Out::Close, {}});
            pump();
        }
        void drop() override {
            // Set before the socket goes, so that a write failing because of it starts no other.
            // The TCP connection is cut beneath WebSocket and TLS: the peer gets no close frame,
            // and queued frames are lost.
            closed = true;
            error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws).socket().close(ignored);
        }
        void pump() {
            if (writing || closed || queue.empty()) return;
            writing = true;
            // The handler's reference keeps the session alive until the operation completes, even
            // after its coroutine has ended.
            auto self = this->shared_from_this();
            auto done = [self](const error_code& ec, std::size_t = 0) {
                self->writing = false;
                // The frame leaves the queue only now, because async_write refers to its bytes
                // without copying them. Frames added meanwhile do no harm: push_back on a deque
                // leaves references to its elements valid.
                self->queue.pop_front();
                if (ec) {
                    self->queue.clear();
                    return;
                }
                self->pump();
            };
            Out& out = queue.front();
            if (out.kind == Out::Ping) {
                // A control frame carries at most 125 bytes, so a payload of 200 is cut to its
                // first 125.
                ws.async_ping(websocket::ping_data(out.data.substr(0, 125)), done);
            } else if (out.kind == Out::Close) {
                ws.async_close(websocket::close_code::normal, done);
            } else {
                // The setting applies to the next message started, so it is made anew before each
                // write.
                ws.text(out.kind == Out::Text);
                ws.async_write(asio::buffer(out.data), done);
            }
        }
    };

    template <class Stream>
    asio::awaitable<void> run_session(Stream stream, http::request<http::string_body> request) {
        auto session = std::make_shared<Session<Stream>>(std::move(stream));
        auto& ws = session->ws;
        websocket::permessage_deflate pmd;
        // Deflate is used only if the client offers it as well.
        pmd.server_enable = options.deflate;
        ws.set_option(pmd);
        // Beast's default limit is 16 MiB, which a test message of 48 MiB would exceed.
        ws.read_message_max(64 * 1024 * 1024);
        // Beast calls this from within a read, so pongs are counted only while the loop below is
        // reading.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) locked([&] { ++pongs; });
        });
        Handshake hs;
        hs.target = std::string(request.target());
        for (const auto& f : request) hs.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        // The upgrade request was already read as HTTP, so it is passed in rather than read from
        // the stream.
        auto [aec] = co_await ws.async_accept(request, kUseTuple);
        if (aec) co_return;
        int index = 0;
        locked([&] {
            // The first session gets 0, the second 1; session_messages() takes this number.
            index = static_cast<int>(handshakes.size());
            handshakes.push_back(std::move(hs));
        });
        // No suspension lies between the count above and this line, so a function posted by a test
        // that saw the new count finds the session here.
        live.push_back(session);
        // Flap and Close end the session only after it was counted. The loop below then meets the
        // end and counts it in ended too.
        if (admission.load() == Admission::Flap) session->drop();
        if (admission.load() == Admission::Close) session->close();
        beast::flat_buffer buffer;
        asio::steady_timer pause(ioc);
        for (;;) {
            // With reading off, the socket buffers fill up until the client's writes stall. The
            // check of closed lets a dropped session out of the pause, so that its end is still
            // counted.
            while (!reading.load() && !session->closed) {
                pause.expires_after(std::chrono::milliseconds(5));
                co_await pause.async_wait(kUseTuple);
            }
            // In small pieces, so that a stall also holds back the rest of a message whose read
            // had already begun.
            auto [ec, n] = co_await ws.async_read_some(buffer, 64 * 1024, kUseTuple);
            (void)n;
            if (ec) break;
            // The pieces gather in the buffer until the message is whole: one of 200 KiB takes at
            // least four reads of up to 64 KiB.
            if (!ws.is_message_done()) continue;
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            // Decided before the text is moved into the log below.
            bool ping = ws.got_text() && is_app_ping(text);
            locked([&] { messages.emplace_back(index, std::move(text)); });
            // Sent after the ping was logged, so a test that has received the pong finds the ping
            // in messages().
            if (ping && answer_pings.load()) session->send(true, R"({"channel":"pong"})");
        }
        session->closed = true;
        locked([&] { ++ended; });
    }

    // Returns before f has run, so a caller has to wait for the effect, through wait_until() or at
    // the client. Functions posted from one thread run in the order posted.
    template <class F>
    void on_server(F f) {
        asio::post(ioc, [self = this, f = std::move(f)]() mutable { f(*self); });
    }
};

FakeExchange::FakeExchange(Options options) : impl_(std::make_shared<Impl>(options)) {
    auto& impl = *impl_;
    if (options.tls) {
        auto certs = make_test_certificates({"localhost"});
        impl.ca_pem = certs.ca_pem;
        impl.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        impl.tls->use_certificate_chain(asio::buffer(certs.server_cert_pem));
        impl.tls->use_private_key(asio::buffer(certs.server_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, so several fakes can run side by side; the number
    // is read back after the bind.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor->bind(endpoint);
    impl.acceptor->listen();
    impl.port = impl.acceptor->local_endpoint().port();
    asio::co_spawn(impl.ioc, impl.accept_loop(), asio::detached);
    // Started last, so that all the setup above is finished before a second thread can see it.
    impl.thread = std::thread([&impl] { impl.ioc.run(); });
}

// The sockets are closed on the thread that owns them, and stop() ends run() despite the work
// guard. The join must come before impl_ goes, because the server thread uses it by plain
// reference.
FakeExchange::~FakeExchange() {
    impl_->on_server([](Impl& impl) {
        error_code ignored;
        impl.acceptor->close(ignored);
        for (auto& s : impl.live) s->drop();
        for (auto& h : impl.hung) h->close(ignored);
        impl.ioc.stop();
    });
    impl_->thread.join();
}

std::uint16_t FakeExchange::port() const { return impl_->port; }

// Under TLS the URL uses the name in the certificate; the bare address would fail the client's
// name check.
std::string FakeExchange::ws_url() const {
    return impl_->tls ? "wss://localhost:" + std::to_string(impl_->port) + "/ws"
                      : "ws://127.0.0.1:" + std::to_string(impl_->port) + "/ws";
}

std::string FakeExchange::ca_pem() const { return impl_->ca_pem; }

// Looked at when a connection is accepted and again at its upgrade, so set it before the client
// connects. Sessions already running are not ended by it.
void FakeExchange::set_admission(Admission admission) { impl_->admission = admission; }
void FakeExchange::set_answer_pings(bool answer) { impl_->answer_pings = answer; }
// A read already under way may still take in one piece of up to 64 KiB after reading is turned
// off.
void FakeExchange::set_reading(bool reading) { impl_->reading = reading; }
void FakeExchange::set_http_handler(std::function<HttpResponse(const HttpRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->http_handler = std::move(handler);
}

int FakeExchange::attempts() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->attempt_times.size());
}
int FakeExchange::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->handshakes.size());
}
// Returns a copy, like the other list getters, since the log may grow as soon as the lock is
// released.
std::vector<std::chrono::steady_clock::time_point> FakeExchange::attempt_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attempt_times;
}
std::vector<Handshake> FakeExchange::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}
// Messages of all sessions together, in the order they were completed.
std::vector<std::string> FakeExchange::messages() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& [i, m] : impl_->messages) out.push_back(m);
    return out;
}
// An index with no session gives an empty list.
std::vector<std::string> FakeExchange::session_messages(int session) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    for (const auto& [i, m] : impl_->messages)
        if (i == session) out.push_back(m);
    return out;
}
int FakeExchange::protocol_pongs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}
// Counts sessions whose read loop has ended; a connection that fails before its handshake is done
// does not count.
int FakeExchange::sessions_ended() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

// Goes to the session opened last. With no session yet the text is dropped without notice, so wait
// for sessions() first.
void FakeExchange::send_text(std::string text) {
    impl_->on_server([t = std::move(text)](Impl& impl) mutable {
        if (!impl.live.empty()) impl.live.back()->send(true, std::move(t));
    });
}
void FakeExchange::send_binary(std::string bytes) {
    impl_->on_server([b = std::move(bytes)](Impl& impl) mutable {
        if (!impl.live.empty()) impl.live.back()->send(false, std::move(b));
    });
}
void FakeExchange::send_protocol_ping(std::string payload) {
    impl_->on_server([p = std::move(payload)](Impl& impl) mutable {
        if (!impl.live.empty()) impl.live.back()->ping(std::move(p));
    });
}
void FakeExchange::drop() {
    impl_->on_server([](Impl& impl) {
        if (!impl.live.empty()) impl.live.back()->drop();
    });
}
void FakeExchange::close() {
    impl_->on_server([](Impl& impl) {
        if (!impl.live.empty()) impl.live.back()->close();
    });
}

// New connections are still accepted afterwards. Dropped sessions stay in the list, and each is
// counted as ended once its read fails.
void FakeExchange::drop_all() {
    impl_->on_server([](Impl& impl) {
        error_code ignored;
        for (auto& s : impl.live) s->drop();
        for (auto& h : impl.hung) h->close(ignored);
        impl.hung.clear();
    });
}

// The condition runs on the calling thread without the mutex held, so it may use the getters. It
// is checked before any waiting, and a false result means the limit passed.
bool FakeExchange::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last look, since the condition may have come true after the check above.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace fake_exchange
