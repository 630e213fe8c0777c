/*
 * Drives WsClient against an in-process fake exchange on the loopback interface. The fixture runs
 * the client's io_context on a thread of its own; the test thread starts a coroutine there and
 * blocks on its future, while the fake works on a third thread. Tests that make the fake act on a
 * session first wait until it has recorded the handshake, because its pushes go to the latest
 * session it knows. Failures are expected as WsError values, not as exceptions.
 */
#include "platform/net/ws_client.hpp"

#include "tests/support/fake_exchange/fake_exchange.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

namespace asio = boost::asio;
using platform::net::WsClient;
using platform::net::WsClientOptions;
using platform::net::WsError;
using platform::net::WsFrame;
using platform::net::WsFrameKind;
using platform::net::WsUrl;
using namespace std::chrono_literals;

TEST(ParseWsUrl, Forms) {
    struct Case {
        std::string text;
        bool ok;
        bool secure;
        std::string host, port, target;
    };
    // The port defaults to 443 or 80 by scheme and the target to "/"; "?x=1" gains a leading
    // slash, an IPv6 host loses its brackets and a fragment is dropped. An empty host, a port
    // above 65535 or with a letter in it, and user information are refused.
    const Case cases[] = {
        {"wss://api.hyperliquid.xyz/ws", true, true, "api.hyperliquid.xyz", "443", "/ws"},
        {"ws://127.0.0.1:8080/ws", true, false, "127.0.0.1", "8080", "/ws"},
        {"WSS://Host", true, true, "Host", "443", "/"},
        {"ws://h?x=1", true, false, "h", "80", "/?x=1"},
        {"ws://[::1]:9/p#frag", true, false, "::1", "9", "/p"},
        {"https://example.com/ws", false, false, "", "", ""},
        {"ws://:80/ws", false, false, "", "", ""},
        {"ws://h:99999/", false, false, "", "", ""},
        {"ws://h:8a/", false, false, "", "", ""},
        {"ws://user@h/", false, false, "", "", ""},
    };
    for (const auto& c : cases) {
        auto parsed = platform::net::parse_ws_url(c.text);
        // Must be an ASSERT: std::get below throws when the variant holds the other alternative.
        ASSERT_EQ(std::holds_alternative<WsUrl>(parsed), c.ok) << c.text;
        if (!c.ok) continue;
        const auto& url = std::get<WsUrl>(parsed);
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.target, c.target) << c.text;
        EXPECT_EQ(url.text, c.text);
    }
}

// Runs client coroutines on a single-threaded io_context of its own thread. The limits on waits
// only bound a failing test on a loaded machine.
class WsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // run() does not return by itself while the work guard or a pending operation remains, so the
    // context is stopped before the join. A std::thread destroyed unjoined would terminate the
    // program.
    void TearDown() override {
        clients_.clear();
        work_.reset();
        ioc_.stop();
        thread_.join();
    }

    // Starts op on the client's thread and blocks the caller until its result is there; an
    // exception thrown by op comes out of get(). Calling this on the io_context's own thread would
    // wait for itself.
    template <class T>
    T run(asio::awaitable<T> op, std::chrono::milliseconds limit = 30s) {
        auto future = asio::co_spawn(ioc_, std::move(op), asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "operation did not finish";
            // There is no T to return here, and the unfinished coroutine may still use objects of
            // the test that a return would destroy.
            std::abort();
        }
        return future.get();
    }

    // The fixture keeps a reference of its own, so a client lives until TearDown even if the test
    // lets go of it earlier.
    std::shared_ptr<WsClient> client(WsClientOptions options = {}) {
        auto c = std::make_shared<WsClient>(ioc_.get_executor(), std::move(options));
        clients_.push_back(c);
        return c;
    }

    // Takes only texts that parse: std::get throws on the error alternative.
    static WsUrl url(const std::string& text) { return std::get<WsUrl>(platform::net::parse_ws_url(text)); }

    // An empty result means success, hence the ASSERT_FALSE around the calls.
    std::optional<WsError> connect(WsClient& c, const std::string& text, std::chrono::milliseconds limit = 30s) {
        return run(c.connect(url(text), limit));
    }

    asio::io_context ioc_;
    // Keeps run() from returning while no operation is pending. It is built from ioc_, which
    // therefore has to be declared first.
    asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
    std::thread thread_;
    std::vector<std::shared_ptr<WsClient>> clients_;
};

TEST_F(WsClientTest, HandshakeOffersPlainDeflateAndExchangesFrames) {
    fake_exchange::FakeExchange fake;
    auto c = client();
    ASSERT_FALSE(connect(*c, fake.ws_url()));
    // The client can finish connecting before the fake has recorded the handshake, so the record
    // is awaited before it is read.
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    auto hs = fake.handshakes().at(0);
    EXPECT_EQ(hs.target, "/ws");
    EXPECT_EQ(hs.count("Sec-WebSocket-Extensions"), 1);
    // An exact match: the offer carries no extension parameters.
    EXPECT_EQ(hs.header("Sec-WebSocket-Extensions"), "permessage-deflate");
    EXPECT_EQ(hs.header("Host"), "127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_NE(c->accepted_extensions().find("permessage-deflate"), std::string::npos);

    ASSERT_FALSE(run(c->send_text(R"({"method":"ping"})", 30s)));
    // The fake answers the application ping; a big compressible frame follows it.
    auto frame = run(c->read());
    ASSERT_TRUE(std::holds_alternative<WsFrame>(frame));
    EXPECT_EQ(std::get<WsFrame>(frame).payload, R"({"channel":"pong"})");
    EXPECT_EQ(fake.messages(), std::vector<std::string>{R"({"method":"ping"})"});

    std::string huge(2 * 1024 * 1024, 'x');
    fake.send_text(huge);
    // The explicit length matters: the literal starts with a zero byte, at which the constructor
    // without a length would stop and give an empty string.
    fake.send_binary(std::string("\x00\xff", 2));
    frame = run(c->read());
    ASSERT_TRUE(std::holds_alternative<WsFrame>(frame));
    EXPECT_EQ(std::get<WsFrame>(frame).kind, WsFrameKind::Text);
    EXPECT_EQ(std::get<WsFrame>(frame).payload.size(), huge.size());
    frame = run(c->read());
    ASSERT_TRUE(std::holds_alternative<WsFrame>(frame));
    EXPECT_EQ(std::get<WsFrame>(frame).kind, WsFrameKind::Binary);
    EXPECT_EQ(std::get<WsFrame>(frame).payload, std::string("\x00\xff", 2));
}

TEST_F(WsClientTest, AnswersProtocolPingsWhileReading) {
    fake_exchange::FakeExchange fake;
    auto c = client();
    ASSERT_FALSE(connect(*c, fake.ws_url()));
    // Frames go to the fake's latest session: wait until it has taken this one up.
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    // The read is already pending when the ping comes. The ping must be answered without
    // completing it, so the frame it returns is the text sent afterwards.
    auto pending = asio::co_spawn(ioc_, c->read(), asio::use_future);
    fake.send_protocol_ping("hello");
    EXPECT_TRUE(fake.wait_until([&] { return fake.protocol_pongs() == 1; }));
    fake.send_text("after");
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    auto frame = pending.get();
    ASSERT_TRUE(std::holds_alternative<WsFrame>(frame));
    EXPECT_EQ(std::get<WsFrame>(frame).payload, "after");
}

TEST_F(WsClientTest, InvalidUtf8TextEndsTheConnection) {
    fake_exchange::FakeExchange fake;
    auto c = client();
    ASSERT_FALSE(connect(*c, fake.ws_url()));
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    // 0xc3 opens a two-byte sequence, but 0x28 is a plain "(" and no continuation byte.
    fake.send_text("{\"channel\":\"\xc3\x28\"}");
    auto frame = run(c->read());
    ASSERT_TRUE(std::holds_alternative<WsError>(frame));
}

TEST_F(WsClientTest, PeerDropEndsReading) {
    fake_exchange::FakeExchange fake;
    auto c = client();
    ASSERT_FALSE(connect(*c, fake.ws_url()));
    ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; }));
    fake.drop();
    EXPECT_TRUE(std::holds_alternative<WsError>(run(c->read())));
}

// A read tells a peer that finished the connection in order (its closing handshake, or the end of
// the stream) from every other end.
TEST_F(WsClientTest, ReadTellsAnOrderlyEndFromAFailure) {
    struct Case {
        const char* name;
        std::function<void(fake_exchange::FakeExchange&, WsClient&)> end;
        // The expected WsError::closed: true for an orderly end, false for a failure.
        bool closed;
    };
    const Case cases[] = {
        {"closing handshake", [](auto& fake, auto&) { fake.close(); }, true},
        {"end of the stream", [](auto& fake, auto&) { fake.drop(); }, true},
        {"invalid UTF-8", [](auto& fake, auto&) { fake.send_text("{\"channel\":\"\xc3\x28\"}"); }, false},
    };
    for (const auto& c : cases) {
        fake_exchange::FakeExchange fake;
        auto ws = client();
        ASSERT_FALSE(connect(*ws, fake.ws_url())) << c.name;
        ASSERT_TRUE(fake.wait_until([&] { return fake.sessions() == 1; })) << c.name;
        c.end(fake, *ws);
        auto frame = run(ws->read());
        ASSERT_TRUE(std::holds_alternative<WsError>(frame)) << c.name;
        EXPECT_EQ(std::get<WsError>(frame).closed, c.closed) << c.name << ": " << std::get<WsError>(frame).message;
    }
}

TEST_F(WsClientTest, ConnectFailures) {
    fake_exchange::FakeExchange fake;
    struct Case {
        fake_exchange::Admission admission;
        bool timed_out;
    };
    // Refuse closes the socket right after accepting it, Decline answers the upgrade with 403, and
    // Hang keeps the socket open without a word.
    for (auto [admission, timed_out] : {Case{fake_exchange::Admission::Refuse, false},
                                        Case{fake_exchange::Admission::Decline, false},
                                        Case{fake_exchange::Admission::Hang, true}}) {
        fake.set_admission(admission);
        auto c = client();
        // Only the hanging server meets the short limit; the others fail long before the long one.
        auto error = connect(*c, fake.ws_url(), timed_out ? 200ms : 30s);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->timed_out, timed_out) << error->message;
        EXPECT_FALSE(error->message.empty());
    }
}

TEST_F(WsClientTest, SendToAStalledPeerFailsAtItsLimit) {
    // Deflate is off because 48 MiB of one letter would shrink to something the socket buffers
    // could hold, and the send would then succeed.
    fake_exchange::FakeExchange fake({.tls = false, .deflate = false});
    auto c = client();
    ASSERT_FALSE(connect(*c, fake.ws_url()));
    fake.set_reading(false);
    // Far more than the loopback socket buffers hold.
    auto error = run(c->send_text(std::string(48 * 1024 * 1024, 'x'), 200ms));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->timed_out) << error->message;
    // The time-out ends the connection as a whole: a later read reports an error instead of
    // waiting for a frame.
    EXPECT_TRUE(std::holds_alternative<WsError>(run(c->read())));
}

TEST_F(WsClientTest, AbortEndsAPendingConnect) {
    fake_exchange::FakeExchange fake;
    fake.set_admission(fake_exchange::Admission::Hang);
    auto c = client();
    // The limit of 60 s is longer than the 30 s waited below, so a time-out cannot be what ends
    // this connect.
    auto pending = asio::co_spawn(ioc_, c->connect(url(fake.ws_url()), 60s), asio::use_future);
    // Once the attempt is counted the TCP connection stands, and the client waits for an answer
    // that does not come.
    ASSERT_TRUE(fake.wait_until([&] { return fake.attempts() == 1; }));
    // Posted so that abort() runs on the client's own thread; the captured pointer keeps the
    // client alive until then.
    asio::post(ioc_, [c] { c->abort(); });
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    auto error = pending.get();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->timed_out);
}

TEST_F(WsClientTest, SecureConnectVerifiesCertificateAndName) {
    fake_exchange::FakeExchange fake({.tls = true});
    WsClientOptions trusted;
    // The fake's certificate chains to this CA, which a client knows only through its options.
    trusted.extra_ca_pem = fake.ca_pem();

    auto good = client(trusted);
    ASSERT_FALSE(connect(*good, fake.ws_url()));
    ASSERT_FALSE(run(good->send_text("hi", 30s)));
    EXPECT_TRUE(fake.wait_until([&] { return fake.messages().size() == 1; }));

    // The certificate names only "localhost".
    auto wrong_name = client(trusted);
    // The CA is known to this client too, so the host name alone is left to fail.
    auto error = connect(*wrong_name, "wss://127.0.0.1:" + std::to_string(fake.port()) + "/ws");
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("TLS handshake"), std::string::npos) << error->message;

    auto untrusted = client();
    error = connect(*untrusted, fake.ws_url());
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("certificate verify failed"), std::string::npos) << error->message;
    // The one session belongs to the first client; neither of the others reached a WebSocket
    // handshake.
    EXPECT_EQ(fake.sessions(), 1);
}

}  // namespace
