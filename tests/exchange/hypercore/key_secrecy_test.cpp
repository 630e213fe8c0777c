/*
 * Signs with a planted key, gathers the texts that come out on the way and searches them, together
 * with the captured log events, for that key. The capture has to stand before the key is parsed,
 * so that events from parsing, formatting and signing are all searched. At the end the same search
 * runs on the two deliberate exports and must hit, since a search that finds nothing would pass
 * every check before it.
 */
#include "exchange/eth/private_key.hpp"
#include "exchange/eth/typed_data.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"
#include "exchange/hypercore/utils/signing.hpp"
#include "platform/log.hpp"
#include "tests/support/key_canary.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore::types;

using test_canary::kCanaryHex;
using test_canary::leaks;

TEST(KeySecrecy, CanaryKeyAppearsInNoOutput) {
    platform::log::Capture capture;
    const auto key = eth::PrivateKey::from_hex(kCanaryHex);
    ASSERT_TRUE(key.has_value());

    std::vector<std::string> texts;
    texts.push_back(fmt::format("{}", *key));
    texts.push_back(::testing::PrintToString(*key));
    texts.push_back(std::string(key->debug_string()));

    const Action order{BatchOrder{{OrderRequest{1, true, Decimal::parse("1").value(), Decimal::parse("1").value(), false,
                                                Limit{TimeInForce::Ioc}, {}}},
                                  OrderGrouping::Na}};
    const auto req = Action::sign_sync(order, *key, 1, std::nullopt, std::nullopt, hypercore::Chain::Mainnet);
    ASSERT_TRUE(req.ok());
    texts.push_back(req->to_json());
    // The agent is the address derived from the key, so this text does hold something computed
    // from the key.
    const Action approve{ApproveAgent{"0x66eee", hypercore::Chain::Mainnet, key->address(), std::nullopt, 2}};
    const auto approved = Action::sign_sync(approve, *key, 2, std::nullopt, std::nullopt, hypercore::Chain::Mainnet);
    ASSERT_TRUE(approved.ok());
    texts.push_back(approved->to_json());

    // Failing paths carry fixed texts.
    eth::TypedData typed;
    typed.type_string = "X(address a)";
    typed.message = {{"a", std::string("not an address")}};
    texts.push_back(typed.signing_hash().error());

    for (const auto& t : texts) EXPECT_FALSE(leaks(t)) << "a text shows the key";
    for (const auto& e : capture.events()) {
        EXPECT_FALSE(leaks(e.message));
        for (const auto& f : e.fields) EXPECT_FALSE(leaks(f.value));
    }
    // Only the explicit export shows it (for the key store); the check sees each form.
    EXPECT_TRUE(leaks(key->expose_secret_hex()));
    // The length is passed explicitly because raw bytes may contain a zero, which would end a C
    // string early.
    const auto raw = key->secret();
    EXPECT_TRUE(leaks(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
}

}  // namespace
