/*
 * Tests the wallet balance check end to end against a loopback JSON-RPC server. A case sets the
 * reply with answer_with, runs the coroutine to completion through check, and then examines the
 * returned balance or error text and, where it matters, the requests the server recorded. The
 * cases cover the exact request sent, the reading of good and bad replies, the accepted address
 * forms, and endpoints that cannot be reached or parsed.
 */
#include "app/commands/wallet.hpp"
#include "app/network.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/http_server/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace velmora_app {
namespace {

using test_http::LoopbackHttpServer;
using test_http::Reply;
using test_http::Request;

// "0x" and one 32-byte word holding `units` in its last 8 bytes, `high` in its first.
std::string word(std::uint64_t units, std::uint8_t high = 0) {
    // Two digits for high, 46 zeros and 16 digits for units make the 64 digits of a 32-byte word.
    // A nonzero high puts the value beyond 64 bits.
    return fmt::format("0x{:02x}{}{:016x}", high, std::string(46, '0'), units);
}

std::string rpc_result(const std::string& result) {
    return R"({"jsonrpc":"2.0","id":1,"result":")" + result + "\"}";
}

using Balance = quandrel::Fallible<commands::wallet::BalanceResult>;

// Waiting on the runtime needs a result type with an empty state.
platform::rt::Task<std::optional<Balance>> check_task(NetworkConfig config, std::string address) {
    // Both parameters are taken by value so that the coroutine owns them while it is suspended.
    co_return co_await commands::wallet::check_balance(std::move(config), std::move(address));
}


constexpr const char* kOwner = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// The JSON-RPC endpoint is a loopback server answering with the reply the case names.
class BalanceCheckTest : public ::testing::Test {
protected:
    BalanceCheckTest()
        : server_([this](const Request& request) {
              std::lock_guard lock(m_);
              seen_.push_back(request);
              return reply_;
          }) {
        config_.rpc_url = server_.base_url() + "/rpc";
    }
    void answer_with(Reply reply) {
        std::lock_guard lock(m_);
        reply_ = std::move(reply);
    }
    // Runs the check on the fixture's own runtime, whose workers end with the test.
    Balance check(const NetworkConfig& config, const std::string& address) {
        // The optional can be dereferenced because check_task returns a value on each normal
        // completion.
        return *platform::rt::block_on(runtime_, check_task(config, address));
    }
    std::vector<Request> seen() {
        std::lock_guard lock(m_);
        return seen_;
    }

    // The server's handler uses the mutex, reply and request list, so these are declared before
    // server_: they exist when it starts and are destroyed after it.
    std::mutex m_;
    Reply reply_;
    std::vector<Request> seen_;
    LoopbackHttpServer server_;
    NetworkConfig config_ = network::builtin_config(Network::Testnet);
    platform::rt::Runtime runtime_{2};
};

TEST_F(BalanceCheckTest, SendsOneEthCallOfBalanceOfToTheTokenContract) {
    answer_with(Reply{.body = rpc_result(word(1'500'000))});
    auto balance = check(config_, kOwner);
    ASSERT_TRUE(balance) << balance.error();
    EXPECT_EQ(balance->balance, 1.5);
    EXPECT_EQ(balance->to_json().to_json(), "{\"balance\":1.5}");
    EXPECT_EQ(commands::wallet::BalanceResult{0.0}.to_json().to_json(), "{\"balance\":0.0}");
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/rpc");
    // The text is compared exactly, so key order and spacing count. The input is the four-byte
    // balanceOf selector followed by the owner in lower case, padded on the left with 24 zero
    // digits to a 32-byte word.
    EXPECT_EQ(requests[0].body,
              R"({"jsonrpc":"2.0","id":1,"method":"eth_call","params":[{"to":"0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d",)"
              R"("input":"0x70a08231000000000000000000000000)"
              R"(5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"},"pending"]})");
}

TEST_F(BalanceCheckTest, Replies) {
    const std::string max_word = word(std::numeric_limits<std::uint64_t>::max());
    Reply dropped;
    dropped.drop = true;
    struct Case {
        const char* name;
        Reply reply;
        double balance;      // when `error` is empty
        std::string error;   // the whole error text, or its beginning when it ends in "…"
    };
    // Balances have six decimals, so 1'500'000 units read as 1.5. A result shorter than one word,
    // or a word above 64 bits, is expected to read as zero rather than as an error, and digits
    // after the first word are ignored. Cutting the text to 64 characters leaves the prefix and 62
    // digits, which is 31 bytes. A JSON-RPC error in the body takes precedence over the HTTP
    // status, as the 429 case shows; the 502 page has no such body and reports the status.
    const Case cases[] = {
        {"1.5 USDC", {.body = rpc_result(word(1'500'000))}, 1.5, ""},
        {"zero word", {.body = rpc_result(word(0))}, 0.0, ""},
        {"empty reply", {.body = rpc_result("0x")}, 0.0, ""},
        {"31 bytes", {.body = rpc_result(word(1'500'000).substr(0, 64))}, 0.0, ""},
        {"above 64 bits", {.body = rpc_result(word(1'500'000, 1))}, 0.0, ""},
        {"largest value", {.body = rpc_result(max_word)}, 18'446'744'073'709.551615, ""},
        {"two words", {.body = rpc_result(word(2'000'000) + word(7).substr(2))}, 2.0, ""},
        {"upper-case digits", {.body = rpc_result("0x" + std::string(58, '0') + "2DC6C0")}, 3.0, ""},
        {"node error",
         {.body = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"execution reverted"}})"},
         0,
         "RPC call failed: JSON-RPC error -32000: execution reverted"},
        {"node error with HTTP status",
         {.status = 429, .body = R"({"jsonrpc":"2.0","id":1,"error":{"code":429,"message":"rate limited"}})"},
         0,
         "RPC call failed: JSON-RPC error 429: rate limited"},
        {"non-hex result", {.body = rpc_result("0xzz")}, 0, "RPC call failed: invalid JSON-RPC result: not hexadecimal bytes"},
        {"odd digit count", {.body = rpc_result("0x123")}, 0, "RPC call failed: invalid JSON-RPC result: not hexadecimal bytes"},
        {"result not a string",
         {.body = R"({"jsonrpc":"2.0","id":1,"result":15})"},
         0,
         "RPC call failed: invalid JSON-RPC result: …"},
        {"no result", {.body = R"({"jsonrpc":"2.0","id":1})"}, 0, "RPC call failed: invalid JSON-RPC response: no result"},
        {"not JSON", {.content_type = "text/plain", .body = "hello"}, 0, "RPC call failed: invalid JSON-RPC response: …"},
        {"server error page",
         {.status = 502, .content_type = "text/html", .body = "<html>bad gateway</html>"},
         0,
         "RPC call failed: HTTP error 502 Bad Gateway"},
        {"connection dropped", dropped, 0, "RPC call failed: error sending request for url (…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer_with(c.reply);
        auto balance = check(config_, kOwner);
        if (c.error.empty()) {
            ASSERT_TRUE(balance) << balance.error();
            EXPECT_EQ(balance->balance, c.balance);
            continue;
        }
        ASSERT_FALSE(balance);
        // The ellipsis takes several bytes in UTF-8, so its length is measured rather than assumed
        // to be one before it is cut off.
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(balance.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
                << balance.error();
        } else {
            EXPECT_EQ(balance.error(), c.error);
        }
    }
}

TEST_F(BalanceCheckTest, WalletAddressForms) {
    const std::string digits = std::string(kOwner).substr(2);
    struct Case {
        const char* name;
        std::string address;
        bool valid;
    };
    // The prefix is optional but must have a lower-case x, and exactly 40 digits must follow. The
    // case with a g first drops one digit, keeping the length at 40 so that the bad character
    // alone causes the refusal.
    const Case cases[] = {
        {"checksum form", kOwner, true},
        {"without prefix", digits, true},
        {"lower case", "0x" + std::string("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"), true},
        {"upper-case X", "0X" + digits, false},
        {"39 digits", "0x" + digits.substr(1), false},
        {"41 digits", "0x" + digits + "0", false},
        {"not hexadecimal", "0x" + digits.substr(1) + "g", false},
        {"blank after", std::string(kOwner) + " ", false},
        {"empty", "", false},
    };
    answer_with(Reply{.body = rpc_result(word(1'000'000))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded requests pile up across the cases, so each one compares with the count
        // taken just before it.
        const std::size_t before = seen().size();
        auto balance = check(config_, c.address);
        ASSERT_EQ(balance.ok(), c.valid) << (balance ? "" : balance.error());
        if (c.valid) {
            EXPECT_EQ(balance->balance, 1.0);
            EXPECT_EQ(seen().size(), before + 1);
        } else {
            EXPECT_EQ(balance.error(), "invalid wallet address");
            EXPECT_EQ(seen().size(), before);  // no request made
        }
    }
}

TEST_F(BalanceCheckTest, UnreachableEndpointAndBadUrl) {
    // The server is destroyed at the end of the inner block while its URL is kept, which leaves an
    // address where nothing should be listening.
    std::string closed_url;
    {
        LoopbackHttpServer gone([](const Request&) { return Reply{}; });
        closed_url = gone.base_url() + "/rpc";
    }
    NetworkConfig unreachable = config_;
    unreachable.rpc_url = closed_url;
    auto balance = check(unreachable, kOwner);
    ASSERT_FALSE(balance);
    EXPECT_TRUE(balance.error().starts_with("RPC call failed: error sending request for url (")) << balance.error();

    NetworkConfig malformed = config_;
    malformed.rpc_url = "arb1 rpc";
    balance = check(malformed, kOwner);
    ASSERT_FALSE(balance);
    EXPECT_TRUE(balance.error().starts_with("bad rpc url: ")) << balance.error();
    // A length beyond the prefix shows that an actual reason follows it.
    EXPECT_GT(balance.error().size(), std::string("bad rpc url: ").size());
}

}  // namespace
}  // namespace velmora_app
