// Order operations against the loopback fake exchange.
#include "exchange/hypercore/http/client.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace quandrel;
using namespace quandrel::hypercore;
using hypercore::http::Client;
using hypercore::http::ClientHandle;
using types::api::OrderResponseStatus;
using types::api::StatusError;
using types::api::StatusFilled;
using types::api::StatusResting;
using types::api::StatusSuccess;
using fake_exchange::RestReply;
using fake_exchange::RestServer;

// A fixed key gives a known address, which the tests register with the fake as a signer and later
// compare with the signer it recovers.
eth::PrivateKey test_key() {
    return *eth::PrivateKey::from_hex("0x4b68843b8f0ddb962547b1458b41c776675272fbfc23b25ac655d5811cf76dad");
}

// Builds the same buy order each time, so tests vary only the asset and the client id. The default
// id is all zeros and shows up as such in the ids of error texts.
types::OrderRequest order(std::uint64_t asset, types::Cloid cloid = {}) {
    types::OrderRequest o;
    o.asset = asset;
    o.is_buy = true;
    o.limit_px = *Decimal::parse("1891.4");
    o.sz = *Decimal::parse("0.02");
    o.order_type = types::Limit{types::TimeInForce::Ioc};
    o.cloid = cloid;
    return o;
}

class ClientOrdersTest : public ::testing::Test {
protected:
    RestServer server;
    eth::PrivateKey key = test_key();
    ClientHandle client;

    // The signer is registered before any order is sent. The fake answers an order from an address
    // it does not know with a "does not exist" error, which the testnet case relies on.
    void SetUp() override {
        server.exchange().add_known_signer(eth::Address(key.address()));
        client = make(Chain::Mainnet);
    }

    // The chain decides how actions are signed, not where they go: clients for both chains talk to
    // the same fake server.
    ClientHandle make(Chain chain, std::chrono::milliseconds timeout = 10s) {
        platform::net::HttpClientOptions options;
        options.timeout = timeout;
        auto c = Client::for_test_endpoint(chain, server.base_url(), options);
        EXPECT_TRUE(c.ok());
        return *c;
    }

    template <class T>
    T run(platform::rt::Task<T> task) {
        return platform::rt::block_on(std::move(task));
    }

    // Takes the client as a parameter so that a test can place the same order through another
    // chain or with a shorter timeout. The nonce is the same on every call.
    http::OrderResult<types::Cloid> place(std::vector<types::OrderRequest> orders, const ClientHandle& c) {
        return run(c->place(key, types::BatchOrder{std::move(orders), types::OrderGrouping::Na}, 1713825891591));
    }
};

TEST_F(ClientOrdersTest, APlacedOrderIsSignedByTheAgentTheFakeRecovers) {
    auto cloid = types::Cloid::from_order_number(7);
    auto r = place({order(4, cloid)}, client);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), 1u);
    // get_if gives null when the status is of another kind, so the assertion below stops the test
    // before the pointer is used.
    auto* resting = std::get_if<StatusResting>(&(*r)[0].value);
    ASSERT_NE(resting, nullptr);
    EXPECT_EQ(resting->cloid, cloid);

    auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action_type, "order");
    ASSERT_TRUE(calls[0].signer.has_value());
    // Comparing the recovered address with that of the key covers the signed payload as well as
    // the key: a different payload would recover to some other address.
    EXPECT_EQ(*calls[0].signer, eth::Address(key.address()));
    auto reqs = server.http().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/exchange");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(ClientOrdersTest, EveryOperationIsSignedForItsChain) {
    // The fake checks signatures as mainnet does: a testnet signature recovers another address.
    auto testnet = make(Chain::Testnet);
    EXPECT_EQ(testnet->chain(), Chain::Testnet);
    auto r = place({order(4)}, testnet);
    ASSERT_FALSE(r.ok());
    // The address in the middle depends on the recovered signer and is not predicted here, so the
    // text before and after it is checked separately.
    EXPECT_EQ(r.error().err.rfind("L1 error: User or API Wallet 0x", 0), 0u) << r.error().err;
    EXPECT_NE(r.error().err.find(" does not exist."), std::string::npos);

    // The explicit std::uint64_t picks the order number alternative of the id.
    // ErrorTextsNameTheBatchIds passes a client id in the same place.
    auto m = run(client->modify(key, types::BatchModify{{types::Modify{std::uint64_t{5}, order(4)}}}, 2));
    EXPECT_TRUE(m.ok()) << m.error().to_string();
    auto c = run(client->cancel(key, types::BatchCancel{{types::Cancel{4, 5}}}, 3));
    ASSERT_TRUE(c.ok()) << c.error().to_string();
    EXPECT_EQ(c->at(0), OrderResponseStatus{StatusSuccess{}});
    auto cc = run(client->cancel_by_cloid(key, types::BatchCancelCloid{{types::CancelByCloid{4, types::Cloid::from_order_number(1)}}}, 4));
    EXPECT_TRUE(cc.ok()) << cc.error().to_string();
    // Placing, modifying and both ways of cancelling have to reach the fake with a signature from
    // which an address can be recovered.
    for (const auto& call : server.exchange().exchange_calls()) EXPECT_TRUE(call.signer.has_value());
}

TEST_F(ClientOrdersTest, AnswersOfTheExchange) {
    // Used twice: as a valid answer to a placement, and as an answer of the wrong type to a
    // cancel.
    const std::string triple =
        R"({"status":"ok","response":{"type":"order","data":{"statuses":["success",{"filled":{"totalSz":"0.02","avgPx":"189.5","oid":5}},{"error":"Order must have minimum value of $10."}]}}})";
    // A rejected order is one element of a successful result. The call fails only when the answer
    // as a whole cannot be used, so callers must look at each status.
    const std::vector<OrderResponseStatus> triple_statuses = {
        {StatusSuccess{}},
        {StatusFilled{*Decimal::parse("0.02"), *Decimal::parse("189.5"), 5}},
        {StatusError{"Order must have minimum value of $10."}}};
    const std::string html = "<html><body>502 Bad Gateway</body></html>";
    struct Case {
        const char* name;
        bool cancel;  // as a cancel rather than a placement
        RestReply reply;
        // When empty, the call is expected to fail, and err then holds the expected text.
        std::optional<std::vector<OrderResponseStatus>> statuses;
        // Left empty for a failing case, it means that only the "decode failed: " prefix is
        // checked, not the exact wording.
        std::string err;
    };
    // Statuses 200 to 299 are decoded and others fail with the status and body, hence the pair 299
    // and 300. Decoding errors give the position and repeat the body: in "resting without oid",
    // column 75 is the brace that closes the empty "resting" object, where the missing field is
    // noticed. Numbers in place of decimal strings, unknown keys, any key order and the array form
    // are accepted, while a repeated key is not.
    const Case cases[] = {
        {"resting without cloid", false,
         {200, "application/json", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77}}]}}})"},
         std::vector<OrderResponseStatus>{{StatusResting{77, std::nullopt}}}, ""},
        {"success, filled and error", false, {200, "application/json", triple}, triple_statuses, ""},
        {"an order answer to a cancel", true, {200, "application/json", triple}, std::nullopt,
         R"(unexpected response type: Ok(Order { statuses: [Success, Filled { total_sz: 0.02, avg_px: 189.5, oid: 5 }, Error("Order must have minimum value of $10.")] }))"},
        {"default answer", false, {200, "application/json", R"({"status":"ok","response":{"type":"default"}})"},
         std::nullopt, "unexpected response type: Ok(Default)"},
        {"cancel answer to a placement", false,
         {200, "application/json", R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})"},
         std::nullopt, "unexpected response type: Ok(Cancel { statuses: [Success] })"},
        {"err answer", false, {200, "application/json", R"({"status":"err","response":"Insufficient margin \"x\""})"},
         std::nullopt, "Insufficient margin \"x\""},
        {"429", false, {429, "text/plain", "rate limited"}, std::nullopt, "HTTP 429 Too Many Requests body=rate limited"},
        {"502 page", false, {502, "text/html", html}, std::nullopt, "HTTP 502 Bad Gateway body=" + html},
        {"300 fails", false, {300, "application/json", "{}"}, std::nullopt, "HTTP 300 Multiple Choices body={}"},
        {"299 succeeds", true,
         {299, "application/json", R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})"},
         std::vector<OrderResponseStatus>{{StatusSuccess{}}}, ""},
        {"body null", false, {200, "application/json", "null"}, std::nullopt,
         "decode failed: invalid type: null, expected adjacently tagged enum Response at line 1 column 4; body=null"},
        {"empty body", false, {200, "application/json", ""}, std::nullopt,
         "decode failed: EOF while parsing a value at line 1 column 0; body="},
        {"filled with numbers", false,
         {200, "application/json", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"totalSz":0.02,"avgPx":189.5,"oid":5}}]}}})"},
         std::vector<OrderResponseStatus>{{StatusFilled{*Decimal::parse("0.02"), *Decimal::parse("189.5"), 5}}}, ""},
        {"resting without oid", false,
         {200, "application/json", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{}}]}}})"},
         std::nullopt, "decode failed: missing field `oid` at line 1 column 75; body="
                       R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{}}]}}})"},
        {"unknown status form", false,
         {200, "application/json", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"waiting":{}}]}}})"},
         std::nullopt, ""},
        {"extra key, response first", false,
         {200, "application/json", R"({"response":{"data":{"statuses":[{"resting":{"oid":1,"cloid":null}}]},"type":"order"},"extra":[1,{"a":2}],"status":"ok"})"},
         std::vector<OrderResponseStatus>{{StatusResting{1, std::nullopt}}}, ""},
        {"array form", false, {200, "application/json", R"(["ok",["order",{"statuses":["success"]}]])"},
         std::vector<OrderResponseStatus>{{StatusSuccess{}}}, ""},
        {"repeated status", false, {200, "application/json", R"({"status":"ok","status":"ok","response":{"type":"default"}})"},
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply is pushed for the one call each case makes, so the replies and cases stay in
        // step.
        server.exchange().push_exchange_reply(c.reply);
        if (c.cancel) {
            // Two cancels of the same asset with different order numbers show that the error text
            // lists the order numbers, in batch order, and not the asset.
            auto r = run(client->cancel(key, types::BatchCancel{{types::Cancel{1, 11}, types::Cancel{1, 12}}}, 9));
            if (c.statuses) {
                ASSERT_TRUE(r.ok()) << r.error().to_string();
                EXPECT_EQ(*r, *c.statuses);
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().err, c.err);
                EXPECT_EQ(r.error().to_string(), c.err + ", ids: [11, 12]");
            }
            continue;
        }
        // A single order is placed even where the reply has three statuses. The client returns the
        // statuses as received and does not match their number against the batch.
        auto r = place({order(1)}, client);
        if (c.statuses) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_EQ(*r, *c.statuses);
        } else {
            ASSERT_FALSE(r.ok());
            if (!c.err.empty()) EXPECT_EQ(r.error().err, c.err);
            else EXPECT_EQ(r.error().err.rfind("decode failed: ", 0), 0u) << r.error().err;
            // The order was built without a client id, so the default one is printed: 32 zero
            // digits.
            EXPECT_EQ(r.error().to_string(), r.error().err + ", ids: [0x00000000000000000000000000000000]");
        }
    }
}

TEST_F(ClientOrdersTest, ErrorTextsNameTheBatchIds) {
    server.exchange().push_exchange_reply({200, "application/json", R"({"status":"err","response":"bad"})"});
    auto cloid = types::Cloid::from_order_number(3);
    types::Modify m{cloid, order(2)};
    auto r = run(client->modify(key, types::BatchModify{{m}}, 5));
    ASSERT_FALSE(r.ok());
    // The id of a modify is one of two kinds: a client id prints as Right(...), an order number as
    // Left(...).
    EXPECT_EQ(r.error().to_string(), "bad, ids: [Right(" + cloid.to_string() + ")]");
    EXPECT_EQ(r.error().debug_text(), "ActionError { ids: [Right(" + cloid.to_string() + ")], err: \"bad\" }");
    // Built directly, without a request, to check the order number form. The next check shows that
    // an empty batch still prints its brackets.
    EXPECT_EQ(http::ActionError<types::OidOrCloid>({types::OidOrCloid{std::uint64_t{12345}}}, "x").to_string(),
              "x, ids: [Left(12345)]");
    EXPECT_EQ(http::ActionError<std::uint64_t>({}, "y").to_string(), "y, ids: []");
}

TEST_F(ClientOrdersTest, AHangingExchangeTimesOutWithTheSendError) {
    auto quick = make(Chain::Mainnet, 200ms);
    RestReply hang;
    hang.hang = true;
    server.exchange().push_exchange_reply(hang);
    auto start = std::chrono::steady_clock::now();
    auto r = place({order(1)}, quick);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    // Here err has only the outer message. The info client's chain() for the same situation goes
    // on with ": operation timed out".
    EXPECT_EQ(r.error().err, "error sending request for url (" + server.base_url() + "/exchange)");
    // The lower bound leaves 10ms of slack under the 200ms limit. The upper bound is far below the
    // default of 10s, so passing it shows that the short timeout was the one applied.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2s);
}

TEST_F(ClientOrdersTest, FailuresSayWhetherTheActionMayHaveRun) {
    // Unknown: no answer, a server error, an answer that does not read, a success of another
    // kind. Definite: a refused request and the exchange's own error message.
    struct Case {
        const char* name;
        RestReply reply;
        // True when the order may have been carried out despite the error. A caller must not
        // simply place it again in that case, or it could end up with two.
        bool unknown;
    };
    // The HTTP status alone does not decide: 502 and 504 leave the outcome open and 400 and 429
    // settle it, but under 200 it depends on the body. An "err" answer is definite, while a
    // cut-off or unexpected one is not.
    const Case cases[] = {
        {"no answer in time", {200, "application/json", "", 0ms, true}, true},
        {"server error", {502, "text/html", "<html></html>"}, true},
        {"gateway time-out", {504, "text/plain", ""}, true},
        {"unreadable", {200, "application/json", "{\"status\":"}, true},
        {"default answer", {200, "application/json", R"({"status":"ok","response":{"type":"default"}})"}, true},
        {"rate limited", {429, "text/plain", "rate limited"}, false},
        {"bad request", {400, "text/plain", "bad"}, false},
        {"exchange error", {200, "application/json", R"({"status":"err","response":"Insufficient margin"})"}, false},
    };
    auto quick = make(Chain::Mainnet, 300ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.exchange().push_exchange_reply(c.reply);
        // Only the hanging reply meets the short deadline: a loaded machine may be slow to answer.
        auto r = place({order(1)}, c.reply.hang ? quick : client);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().outcome_unknown, c.unknown) << r.error().err;
    }
}

TEST_F(ClientOrdersTest, SigningHappensWhenTheOperationIsCalled) {
    // The nonce and the signature are fixed at the call: the task, awaited later, sends them.
    auto task = client->place(key, types::BatchOrder{{order(3)}, types::OrderGrouping::Na}, 42);
    // Creating the task sends nothing. The request goes out only once the task is run.
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    auto r = run(std::move(task));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.size(), 1u);
    // Only a fragment is searched for, because the body also holds the action and its signature.
    EXPECT_NE(calls[0].body.find(R"("nonce":42)"), std::string::npos);
}

TEST(ClientConstruction, BaseAddressesAreSettingsPerNetwork) {
    // Creating a client sends no request, so this test needs no network although it uses the
    // public endpoints.
    auto main = Client::create(Chain::Mainnet);
    auto test = Client::create(Chain::Testnet);
    ASSERT_TRUE(main.ok());
    ASSERT_TRUE(test.ok());
    EXPECT_EQ((*test)->chain(), Chain::Testnet);
    EXPECT_EQ((*test)->base_url().with_path("/exchange").to_string(), "https://api.hyperliquid-testnet.xyz/exchange");
    EXPECT_EQ((*main)->base_url().with_path("/info").to_string(), "https://api.hyperliquid.xyz/info");
    EXPECT_EQ((*main)->http()->options().timeout, std::chrono::seconds(10));
    // Text that is not a URL is reported through the result when the client is created, not later
    // by the first request.
    EXPECT_FALSE(Client::for_test_endpoint(Chain::Mainnet, "no url", {}).ok());
}

}  // namespace

namespace {

// The same REST handlers behind the WebSocket fake, over TLS with its own certificate authority.
TEST(ClientOverTls, OrdersGoThroughTheVerifiedFakeExchange) {
    fake_exchange::Options options;
    options.tls = true;
    fake_exchange::FakeExchange fake(options);
    // Shared because both the fake and the test use it: the fake passes requests to it, and the
    // test registers the signer and reads the recorded calls.
    auto rest = std::make_shared<fake_exchange::RestExchange>();
    fake_exchange::attach_rest(fake, rest);
    auto key = test_key();
    rest->add_known_signer(eth::Address(key.address()));
    // The port is known only once the fake is running, so the base URLs of the cases are put
    // together at run time.
    const std::string port = std::to_string(fake.port());

    struct Case {
        const char* name;
        std::string base_url;
        bool trust_ca;
        bool ok;
    };
    // Both conditions have to hold. Without the authority the certificate is refused even under
    // the right name, and with it the connection by IP address still fails, because the
    // certificate is not valid for that name.
    const Case cases[] = {
        {"trusted and named", "https://localhost:" + port, true, true},
        {"unknown authority", "https://localhost:" + port, false, false},
        {"name mismatch", "https://127.0.0.1:" + port, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::net::HttpClientOptions http_options;
        http_options.timeout = 5s;
        // The fake signs with an authority of its own that no system trusts, so a client accepts
        // it only when the certificate is added here.
        if (c.trust_ca) http_options.extra_ca_pem = fake.ca_pem();
        auto client = *Client::for_test_endpoint(Chain::Mainnet, c.base_url, http_options);
        auto r = platform::rt::block_on(
            client->place(key, types::BatchOrder{{order(4)}, types::OrderGrouping::Na}, 1713825891591));
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_TRUE(std::holds_alternative<StatusResting>(r->at(0).value));
            EXPECT_EQ(rest->exchange_calls().back().signer, eth::Address(key.address()));
        } else {
            ASSERT_FALSE(r.ok());
            // A failed TLS check reads the same as a time-out at this level, because err leaves
            // out the underlying cause.
            EXPECT_EQ(r.error().err, "error sending request for url (" + c.base_url + "/exchange)");
        }
    }
}

}  // namespace
