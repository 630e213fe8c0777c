/*
 * Exercises the HTTP client against a loopback server on real sockets, plus the charset, reason
 * phrase and URL helpers, which need no network. Most client tests start a server with a handler
 * that scripts the reply, create a client, post through the fixture and then check two sides: the
 * returned response or error, and the requests and connections the server counted. Those counts
 * are what show reuse, resending and refusal before sending. The fixture drives its io_context on
 * the test thread, and only while a request is in progress.
 */
#include "platform/net/charset.hpp"
#include "platform/net/http_client.hpp"
#include "tests/support/http_server/loopback_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::net::HttpClient;
using platform::net::HttpClientOptions;
using platform::net::HttpError;
using platform::net::HttpResponse;
using platform::net::HttpResult;
using test_http::LoopbackHttpServer;
using test_http::Reply;
using test_http::Request;

// The io_context outlives the client, so pooled connections are closed before their context.
class HttpClientTest : public ::testing::Test {
protected:
    asio::io_context ctx;
    std::shared_ptr<HttpClient> client;

    // Stores the client in the fixture instead of returning it, because ASSERT_TRUE can only be
    // used in a function that returns void. A second call replaces the earlier client and with it
    // the pool, so a test can start afresh in each loop round.
    void make_client(HttpClientOptions options = {}) {
        auto made = HttpClient::create(std::move(options));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<HttpClient>>(made));
        client = std::get<std::shared_ptr<HttpClient>>(made);
    }

    HttpResult post(const std::string& url, std::string body, bool repeatable = true) {
        auto fut = asio::co_spawn(ctx, client->post_json(url, std::move(body), repeatable), asio::use_future);
        // run() returns once the coroutine has finished and no work is left, which leaves the
        // context stopped. Without restart() the second post of a test would return from run() at
        // once, and fut.get() would wait forever for a coroutine that nobody drives.
        ctx.restart();
        ctx.run();
        return fut.get();
    }
};

TEST_F(HttpClientTest, PostsJsonWithTheExpectedHeadersAndReadsTheAnswer) {
    LoopbackHttpServer server([](const Request&) { return Reply{200, "application/json", R"({"ok":true})"}; });
    make_client();
    auto r = post(server.base_url() + "/info", R"({"type":"meta"})");
    // The streamed std::get<HttpError> is evaluated only when the assertion fails, so it does not
    // throw while r holds a response.
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpError>(r).full_text();
    EXPECT_EQ(std::get<HttpResponse>(r).status, 200u);
    EXPECT_EQ(std::get<HttpResponse>(r).body, R"({"ok":true})");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/info");
    EXPECT_EQ(reqs[0].body, R"({"type":"meta"})");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Accept"), "*/*");
    EXPECT_EQ(reqs[0].header("User-Agent"), "");
    EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, ReusesTheConnectionAndReplacesOneTheServerClosed) {
    LoopbackHttpServer server([](const Request&) { return Reply{200, "application/json", "[]"}; });
    make_client();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::holds_alternative<HttpResponse>(post(server.base_url() + "/info", "{}")));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(client->idle_connections(), 1u);

    server.close_idle();
    // Gives the close time to reach the client's socket, so the next post meets a pooled
    // connection that is already dead. The totals then show one new connection and four requests
    // for four posts: nothing was sent twice.
    std::this_thread::sleep_for(20ms);
    auto r = post(server.base_url() + "/info", "{}");
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpError>(r).full_text();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 4u);
}

// A pooled connection that breaks after the request went out: a query is sent again on a fresh
// connection, an action is not (its first copy may already have been executed).
TEST_F(HttpClientTest, OnlyRepeatableRequestsAreSentAgainAfterABrokenPooledConnection) {
    for (bool repeatable : {true, false}) {
        SCOPED_TRACE(repeatable ? "query" : "action");
        std::atomic<int> seen{0};
        LoopbackHttpServer server([&](const Request&) {
            Reply r{200, "application/json", "[]"};
            // Only the second request the server sees is dropped. The first post puts a connection
            // in the pool and the second breaks on it. A repeatable one goes out again as request
            // three and succeeds, giving 3 requests; the other fails with 2. The counter is atomic
            // because the handler has to run on another thread while the test thread is blocked in
            // ctx.run().
            r.drop = ++seen == 2;
            return r;
        });
        make_client();
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(post(server.base_url() + "/info", "{}")));
        auto r = post(server.base_url() + "/exchange", R"({"action":1})", repeatable);
        if (repeatable) {
            ASSERT_TRUE(std::holds_alternative<HttpResponse>(r)) << std::get<HttpError>(r).full_text();
            EXPECT_EQ(server.requests().size(), 3u);
        } else {
            ASSERT_TRUE(std::holds_alternative<HttpError>(r));
            EXPECT_EQ(std::get<HttpError>(r).kind, HttpError::Kind::Send);
            EXPECT_EQ(server.requests().size(), 2u);
        }
        // The server belongs to this loop round but the client to the fixture, so the client and
        // its pooled connections are released first, before the server is destroyed.
        client.reset();
    }
}

TEST_F(HttpClientTest, AnAnswerThatAsksToCloseIsNotPooled) {
    LoopbackHttpServer server([](const Request&) {
        Reply r{200, "application/json", "1"};
        r.close = true;
        return r;
    });
    make_client();
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(post(server.base_url() + "/x", "{}")));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(post(server.base_url() + "/x", "{}")));
    // Two connections for two posts: the first was not kept for the second, unlike the reuse test,
    // where three posts share one.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpClientTest, OneDeadlineCoversTheWholeRequest) {
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        HttpError::Kind kind;
    };
    // Each reply spends the 300ms budget at a different stage. Without a response head the error
    // kind is Send; once the head has arrived and the body stalls, it is Body. The 20ms reply
    // shows that a delay within the budget is harmless, and its kind is never read because the
    // loop continues before that check.
    Reply hang;
    hang.hang = true;
    Reply stall{200, "application/json", "[1,"};
    stall.stall_in_body = true;
    Reply slow{200, "application/json", "[]"};
    slow.delay = 20ms;
    Reply too_slow{200, "application/json", "[]"};
    too_slow.delay = 2s;
    const Case cases[] = {
        {"no answer head", hang, false, HttpError::Kind::Send},
        {"body never ends", stall, false, HttpError::Kind::Body},
        {"slow but in time", slow, true, HttpError::Kind::Send},
        {"answer after the deadline", too_slow, false, HttpError::Kind::Send},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const Request&) { return c.reply; });
        HttpClientOptions options;
        options.timeout = 300ms;
        make_client(options);
        auto start = std::chrono::steady_clock::now();
        auto r = post(server.base_url() + "/exchange", "{}");
        auto took = std::chrono::steady_clock::now() - start;
        if (c.ok) {
            EXPECT_TRUE(std::holds_alternative<HttpResponse>(r));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<HttpError>(r));
        const auto& e = std::get<HttpError>(r);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_TRUE(e.timed_out);
        EXPECT_EQ(e.cause, "operation timed out");
        // The lower bound leaves 10ms of slack for timer rounding. The upper bound stays below the
        // 2s delay of the late reply, so passing means the client's own deadline ended the wait
        // and not the server's answer.
        EXPECT_GE(took, 290ms);
        EXPECT_LT(took, 1500ms);
        if (c.kind == HttpError::Kind::Send)
            EXPECT_EQ(e.message, "error sending request for url (" + server.base_url() + "/exchange)");
        else
            EXPECT_EQ(e.message, "error reading a body from connection");
        client.reset();
    }
}

TEST_F(HttpClientTest, ARefusedConnectionIsASendErrorNamingTheUrl) {
    std::uint16_t port;
    {
        // The server lives just long enough to obtain a port number. After the block nothing
        // listens there, so connecting is refused at once instead of timing out.
        LoopbackHttpServer server([](const Request&) { return Reply{}; });
        port = server.port();
    }
    make_client();
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/info";
    auto r = post(url, "{}");
    ASSERT_TRUE(std::holds_alternative<HttpError>(r));
    EXPECT_EQ(std::get<HttpError>(r).message, "error sending request for url (" + url + ")");
    EXPECT_FALSE(std::get<HttpError>(r).timed_out);
    // Searches for one word because the rest of the text comes from the operating system and
    // differs between platforms.
    EXPECT_NE(std::get<HttpError>(r).cause.find("refused"), std::string::npos) << std::get<HttpError>(r).cause;
}

TEST_F(HttpClientTest, AnUnparsableUrlSendsNothing) {
    make_client();
    auto r = post("not a url", "{}");
    ASSERT_TRUE(std::holds_alternative<HttpError>(r));
    EXPECT_EQ(std::get<HttpError>(r).kind, HttpError::Kind::InvalidUrl);
}

TEST_F(HttpClientTest, BodiesAreDecodedByTheirCharset) {
    struct Case {
        const char* content_type;
        std::string body;
        std::string text;
    };
    // The expected text is always UTF-8. Without a charset the bytes are read as UTF-8, and an
    // invalid 0xFF becomes U+FFFD. Latin-1 0xE9 turns into C3 A9, and windows-1252 0x80 into the
    // euro sign, E2 82 AC, with the quotes around the charset name accepted. The literals are
    // split before "b" because a hex escape would otherwise take it as another digit.
    const Case cases[] = {
        {"application/json", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {"application/json; charset=utf-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain; charset=\"windows-1252\"", "\x80", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        LoopbackHttpServer server([&](const Request&) { return Reply{200, c.content_type, c.body}; });
        make_client();
        auto r = post(server.base_url() + "/", "{}");
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(r));
        EXPECT_EQ(std::get<HttpResponse>(r).body, c.text);
        client.reset();
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    // R is U+FFFD in UTF-8. A cut-off but valid prefix such as E2 82 collapses into one R. In ED
    // A0 80 the second byte is not allowed after ED, so no prefix is longer than one byte and each
    // of the three is replaced separately; F4 90 80 80 gives four for the same reason.
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xE2\x82", R},                      // truncated sequence: one replacement
        {"\xC0\x80", R + R},                  // overlong lead bytes are invalid on their own
        {"\xED\xA0\x80", R + R + R},          // surrogates
        {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80x"},
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(platform::net::utf8_lossy(c.in), c.out);
}

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(platform::net::reason_phrase(400), "Bad Request");
    EXPECT_EQ(platform::net::reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(platform::net::reason_phrase(502), "Bad Gateway");
    // A code without a standard phrase yields this fixed text, not an empty string, and so does a
    // number beyond three digits.
    EXPECT_EQ(platform::net::reason_phrase(599), "<unknown status code>");
    EXPECT_EQ(platform::net::reason_phrase(1000), "<unknown status code>");
}

TEST(HttpUrl, ParsesAndReplacesThePath) {
    auto u = platform::net::parse_http_url("https://API.example.org/some/path?q=1");
    ASSERT_TRUE(std::holds_alternative<platform::net::HttpUrl>(u));
    auto url = std::get<platform::net::HttpUrl>(u);
    EXPECT_EQ(url.host, "api.example.org");
    EXPECT_EQ(url.port, "443");
    // with_path drops the query together with the old path. to_string leaves out 443, the default
    // for https, but keeps an explicit 8080 for http.
    EXPECT_EQ(url.with_path("/exchange").to_string(), "https://api.example.org/exchange");
    EXPECT_EQ(std::get<platform::net::HttpUrl>(platform::net::parse_http_url("http://127.0.0.1:8080"))
                  .with_path("/info")
                  .to_string(),
              "http://127.0.0.1:8080/info");
    // In order: no scheme, a scheme other than http or https, no host, a port without a host, and
    // a port above 65535. Failure is reported as the string alternative of the result.
    for (const char* bad : {"api.example.org", "ftp://x", "https://", "https://:80", "http://h:99999"})
        EXPECT_TRUE(std::holds_alternative<std::string>(platform::net::parse_http_url(bad))) << bad;
}

}  // namespace

namespace {

// Extra headers and a content type of the caller's; a value that would end the header line is
// refused before anything is sent.
TEST_F(HttpClientTest, PostWithHeadersRefusesLineBreaksInValues) {
    LoopbackHttpServer server([](const Request&) { return Reply{200, "text/plain", "ok"}; });
    make_client();
    auto url = std::get<platform::net::HttpUrl>(platform::net::parse_http_url(server.base_url() + "/t"));
    auto send = [&](std::string value) {
        platform::net::HttpPost how{.content_type = "text/plain", .headers = {{"Title", std::move(value)}}};
        auto fut = asio::co_spawn(ctx, client->post(url, "hi", std::move(how)), asio::use_future);
        ctx.restart();
        ctx.run();
        return fut.get();
    };
    auto ok = send("a title\twith tab");
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(ok));
    // The length is given for the last value because the constructor would otherwise stop at the
    // NUL and pass a harmless "x". A refused header value is reported with the kind InvalidUrl,
    // although the URL itself is valid.
    for (const std::string& bad : {std::string("x\r\nInjected: 1"), std::string("x\ny"), std::string("x\0y", 3)}) {
        auto r = send(bad);
        ASSERT_TRUE(std::holds_alternative<HttpError>(r)) << bad;
        EXPECT_EQ(std::get<HttpError>(r).kind, HttpError::Kind::InvalidUrl) << bad;
    }
    auto reqs = server.requests();
    // Four sends but one request: the three refused values never reached the server.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Title"), "a title\twith tab");
    EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain");
}

}  // namespace
