#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"
#include "exchange/hypercore/utils/action_encoding.hpp"
#include "exchange/eth/hex.hpp"
#include "exchange/hypercore/utils/rmp_hash.hpp"
#include "exchange/hypercore/utils/signing.hpp"
#include "exchange/hypercore/utils/typed_data.hpp"

#include "tests/exchange/hypercore/published_vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore::types;
using hypercore::Chain;
using eth::from_hex;
using eth::to_hex;
using eth::to_hex_prefixed;

eth::Address address(std::string_view hex) { return eth::Address::from_hex(hex).value(); }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const published::UserSignedVector& vector_named(std::string_view prefix) {
    for (const auto& v : published::kUserSigned) {
        if (v.name.substr(0, prefix.size()) == prefix) return v;
    }
    throw std::runtime_error("no such vector");
}

void expect_matches(const published::UserSignedVector& v, const ActionRequest& req, const eth::Hash32& digest) {
    const auto strip = [](std::string_view hex) { return "0x" + std::string(hex.substr(hex.find_first_not_of('0', 2))); };
    EXPECT_EQ(to_hex_prefixed(digest), v.signature.digest);
    EXPECT_EQ(u256_text(req.signature.r), strip(v.signature.r));
    EXPECT_EQ(u256_text(req.signature.s), strip(v.signature.s));
    EXPECT_EQ(req.signature.v, v.signature.v);
    const auto signer = hypercore::utils::recover_signer(digest, req.signature);
    ASSERT_TRUE(signer.has_value());
    EXPECT_EQ(signer->to_hex(), lower(v.signer));
}

TEST(UserSigned, PublishedUsdSendVectors) {
    struct Case {
        std::string_view vector;
        UsdSendAction action;
        Chain sign_chain;  // the domain's chain id follows this chain
    };
    const Case cases[] = {
        {"usdSend testnet",
         UsdSendAction{"0x66eee", Chain::Testnet, address("0x5e9ee1089755c3435139848e47e6635505d5a13a"),
                       Decimal::parse("1").value(), 1687816341423ULL},
         Chain::Testnet},
        // Published with hyperliquidChain Mainnet inside and the testnet chain id 421614 in the domain.
        {"usdSend mainnet",
         UsdSendAction{"0x66eee", Chain::Mainnet, address("0x1234567890123456789012345678901234567890"),
                       Decimal::parse("1000").value(), 1234567890ULL},
         Chain::Testnet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vector);
        const auto& v = vector_named(c.vector);
        const auto typed = hypercore::utils::get_typed_data(c.action, c.sign_chain);
        EXPECT_EQ(typed.primary_type, v.primary_type);
        EXPECT_EQ(typed.domain.chain_id, v.domain_chain_id);
        const auto digest = typed.signing_hash();
        ASSERT_TRUE(digest.ok());
        const auto key = eth::PrivateKey::from_hex(v.key).value();
        const auto req = Action::sign_sync(Action{c.action}, key, 7, std::nullopt, std::nullopt, c.sign_chain);
        ASSERT_TRUE(req.ok());
        expect_matches(v, *req, *digest);
    }
}

TEST(UserSigned, PublishedWithdrawThroughTheTypedDataFacility) {
    // No record of ours builds a withdrawal; the typed-data facility still hashes it.
    const auto& v = vector_named("withdraw3");
    eth::TypedData typed;
    typed.domain = hypercore::utils::user_signed_domain(Chain::Testnet);
    typed.primary_type = "HyperliquidTransaction:Withdraw";
    typed.type_string = "Withdraw(string hyperliquidChain,string destination,string amount,uint64 time)";
    typed.message = {{"signatureChainId", std::string("0x66eee")},
                     {"hyperliquidChain", std::string("Testnet")},
                     {"destination", std::string("0x5e9ee1089755c3435139848e47e6635505d5a13a")},
                     {"amount", std::string("1")},
                     {"time", std::uint64_t{1687816341423ULL}}};
    const auto digest = typed.signing_hash();
    ASSERT_TRUE(digest.ok());
    const auto sig = hypercore::utils::sign_digest(eth::PrivateKey::from_hex(v.key).value(), *digest);
    ASSERT_TRUE(sig.ok());
    ActionRequest req{Action{Noop{}}, 0, *sig, std::nullopt, std::nullopt};
    expect_matches(v, req, *digest);
}

TEST(UserSigned, DomainFollowsTheSigningChain) {
    UsdSendAction send{"0xa4b1", Chain::Mainnet, address("0x1234567890123456789012345678901234567890"),
                       Decimal::parse("1.50").value(), 1};
    EXPECT_EQ(hypercore::utils::get_typed_data(send, Chain::Mainnet).domain.chain_id, 42161u);
    EXPECT_EQ(hypercore::utils::get_typed_data(send, Chain::Testnet).domain.chain_id, 421614u);
    // Amounts keep their own digits here, unlike order prices.
    EXPECT_EQ(hypercore::utils::to_json(Action{send}),
              R"({"type":"usdSend","signatureChainId":"0xa4b1","hyperliquidChain":"Mainnet","destination":"0x1234567890123456789012345678901234567890","amount":"1.50","time":1})");
    const auto typed = hypercore::utils::get_typed_data(send, Chain::Mainnet);
    EXPECT_EQ(std::get<std::string>(typed.message[3].second), "1.50");
    EXPECT_EQ(typed.encoded_type(),
              "HyperliquidTransaction:UsdSend(string hyperliquidChain,string destination,string amount,uint64 time)");
}

TEST(UserSigned, SignersText) {
    ConvertToMultiSigUser none{"0x66eee", Chain::Testnet, SignersConfig{{}, 2}, 5};
    EXPECT_EQ(hypercore::utils::serialize_signers_as_json(none.signers), "null");
    EXPECT_EQ(hypercore::utils::to_json(Action{none}),
              R"({"type":"convertToMultiSigUser","signatureChainId":"0x66eee","hyperliquidChain":"Testnet","signers":"null","nonce":5})");
    SignersConfig one{{address("0x00000000000000000000000000000000000000ff")}, 1};
    EXPECT_EQ(hypercore::utils::serialize_signers_as_json(one),
              R"({"authorizedUsers":["0x00000000000000000000000000000000000000ff"],"threshold":1})");
    // As a JSON string value, the inner quotes are escaped.
    EXPECT_NE(hypercore::utils::to_json(Action{ConvertToMultiSigUser{"0x66eee", Chain::Testnet, one, 5}})
                  .find(R"("signers":"{\"authorizedUsers\":[)"),
              std::string::npos);
}

TEST(UserSigned, ApproveAgentWithoutName) {
    ApproveAgent approve{"0x66eee", Chain::Mainnet, address("0x00000000000000000000000000000000000000aa"), std::nullopt, 9};
    EXPECT_NE(hypercore::utils::to_json(Action{approve}).find(R"("agentName":null,"nonce":9})"), std::string::npos);
    EXPECT_NE(to_hex(hypercore::utils::to_msgpack(Action{approve})).find("a96167656e744e616d65c0"), std::string::npos);
    const auto key = eth::PrivateKey::generate();
    const auto req = Action::sign_sync(Action{approve}, key, 9, std::nullopt, std::nullopt, Chain::Mainnet);
    ASSERT_TRUE(req.ok());
    // An absent name signs as the empty name.
    approve.agent_name = "";
    const auto digest = hypercore::utils::get_typed_data(approve, Chain::Mainnet).signing_hash();
    EXPECT_EQ(hypercore::utils::recover_signer(*digest, req->signature), key.address());
}

TEST(UserSigned, MultiSig) {
    const auto inner = std::make_shared<const Action>(Action{Noop{}});
    MultiSigAction multi{"0x66eee", {Signature{}}, MultiSigPayload{"0x00000000000000000000000000000000000000aa",
                                                                   "0x00000000000000000000000000000000000000bb", inner}};
    std::vector<std::uint8_t> hashed;
    hypercore::utils::write_msgpack(multi, hashed);
    // 83, then the key "signatureChainId" (16 bytes): no "type" in the hashed map.
    EXPECT_EQ(to_hex(hashed).substr(0, 36), "83b07369676e6174757265436861696e4964");
    const std::string json = hypercore::utils::to_json(Action{multi});
    EXPECT_EQ(json,
              R"({"type":"multiSig","signatureChainId":"0x66eee","signatures":[{"r":"0x0","s":"0x0","v":27}],"payload":{"multiSigUser":"0x00000000000000000000000000000000000000aa","outerSigner":"0x00000000000000000000000000000000000000bb","action":{"type":"noop"}}})");

    // The envelope's digest: SendMultiSig over the hash of that map, signed as usual.
    const auto key = eth::PrivateKey::generate();
    const auto req = Action::sign_sync(Action{multi}, key, 42, std::nullopt, std::nullopt, Chain::Testnet);
    ASSERT_TRUE(req.ok());
    const auto hash = hypercore::utils::rmp_hash(multi, 42, std::nullopt, std::nullopt);
    const Envelope envelope{Chain::Testnet, to_hex_prefixed(*hash), 42};
    const auto typed = hypercore::utils::get_typed_data(envelope, Chain::Testnet);
    EXPECT_EQ(typed.primary_type, "HyperliquidTransaction:SendMultiSig");
    const auto digest = typed.signing_hash();
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(hypercore::utils::recover_signer(*digest, req->signature), key.address());
}

TEST(UserSigned, TypedDataMisfitsFail) {
    eth::TypedData typed;
    typed.domain = hypercore::utils::user_signed_domain(Chain::Mainnet);
    typed.primary_type = "HyperliquidTransaction:X";
    typed.type_string = "X(address who,uint64 n)";
    typed.message = {{"who", std::string("0x12")}, {"n", std::uint64_t{1}}};
    auto r = typed.signing_hash();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "typed data: value of who does not fit type address");
    typed.message = {{"who", std::string("0x00000000000000000000000000000000000000aa")}};
    r = typed.signing_hash();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "typed data: missing member n");
    typed.message.emplace_back("n", std::string("1"));
    EXPECT_FALSE(typed.signing_hash().ok());
}

}  // namespace
