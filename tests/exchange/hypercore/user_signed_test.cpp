/*
 * Checks how user-signed actions become typed data, a digest and a signature, and how the same
 * actions look as JSON and MessagePack. The usual path is get_typed_data, then signing_hash, then
 * Action::sign_sync, whose signature is either compared with fixed values or used to recover the
 * signer over a digest obtained separately. The chain id in the domain comes from the text the
 * action declares, not from the chain it's signed for, and several tests turn on this. Keys,
 * nonces and addresses are fixtures; where a key is generated, only the recovered address can be
 * checked, as the signature differs from run to run.
 */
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

// For fixtures only: value() is taken without a check, so the text has to be a well-formed
// address.
eth::Address address(std::string_view hex) { return eth::Address::from_hex(hex).value(); }

// Addresses are printed in lowercase, so a published address is lowered before the two are
// compared. The parameter is unsigned char because std::tolower is undefined for negative values,
// which a plain char may have.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Returns the first vector whose name begins with the prefix, so a prefix must be long enough to
// tell the vectors apart. A name shorter than the prefix simply doesn't match. With no match it
// throws, and the calling test fails at that point.
const published::UserSignedVector& vector_named(std::string_view prefix) {
    for (const auto& v : published::kUserSigned) {
        if (v.name.substr(0, prefix.size()) == prefix) return v;
    }
    throw std::runtime_error("no such vector");
}

// Compares a digest and a signature with a published vector, then recovers the signer from the two
// and compares its address as well. The request supplies only its signature; its action and nonce
// aren't looked at. The ASSERT leaves this helper and not the test that called it.
void expect_matches(const published::UserSignedVector& v, const ActionRequest& req, const eth::Hash32& digest) {
    // Drops the zeros after 0x, because u256_text prints no leading zeros: "0x00ab" has its first
    // other digit at index 4 and becomes "0xab". A value made of zeros alone would find no such
    // digit and make substr throw.
    const auto strip = [](std::string_view hex) { return "0x" + std::string(hex.substr(hex.find_first_not_of('0', 2))); };
    EXPECT_EQ(to_hex_prefixed(digest), v.signature.digest);
    EXPECT_EQ(u256_text(req.signature.r), strip(v.signature.r));
    EXPECT_EQ(u256_text(req.signature.s), strip(v.signature.s));
    EXPECT_EQ(req.signature.v, v.signature.v);
    const auto signer = hypercore::utils::recover_signer(digest, req.signature);
    ASSERT_TRUE(signer.has_value());
    EXPECT_EQ(signer->to_hex(), lower(v.signer));
}

// The digest is taken from get_typed_data, while the signature comes from sign_sync, which gets
// only the action. Both must agree with the published vector, so the two can't drift apart
// unnoticed.
TEST(UserSigned, PublishedUsdSendVectors) {
    struct Case {
        std::string_view vector;
        UsdSendAction action;
        Chain sign_chain;
    };
    const Case cases[] = {
        {"usdSend testnet",
         UsdSendAction{"0x66eee", Chain::Testnet, address("0x5e9ee1089755c3435139848e47e6635505d5a13a"),
                       Decimal::parse("1").value(), 1687816341423ULL},
         Chain::Testnet},
        // A Mainnet action that declares 0x66eee: its domain carries 421614, the declared id.
        {"usdSend mainnet",
         UsdSendAction{"0x66eee", Chain::Mainnet, address("0x1234567890123456789012345678901234567890"),
                       Decimal::parse("1000").value(), 1234567890ULL},
         Chain::Mainnet},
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
        // The nonce 7 differs from the time inside each action, and the signature must still
        // match. For this action the signed time is therefore the action's own, and the nonce
        // argument has no part in the digest.
        const auto req = Action::sign_sync(Action{c.action}, key, 7, std::nullopt, std::nullopt, c.sign_chain);
        ASSERT_TRUE(req.ok());
        expect_matches(v, *req, *digest);
    }
}

// The exchange recovers the signer of a user-signed action over the domain of the chain id the
// action declares. Each digest here is built by hand from the declared id; the signature that
// sign_sync makes for the action's own chain must recover to the key's address over it.
TEST(UserSigned, SignedOverTheDeclaredChainIdWhateverTheChain) {
    const auto key = eth::PrivateKey::from_hex("0x8c75bd67868da7e55656e2f819ed507f33635484a0dabc0083dae96da152cd4f").value();
    // The same address twice: as a value for the actions and as text for the messages built by
    // hand. It serves as the agent in one row and as the destination in the others.
    const auto agent = address("0x00000000000000000000000000000000000000aa");
    const std::string agent_text = "0x00000000000000000000000000000000000000aa";
    // Besides the action, a row holds what is needed to build its typed data without
    // get_typed_data: the declared id as a number, the type string and the message members.
    struct Case {
        const char* name;
        Action action;
        Chain chain;
        std::uint64_t declared;
        std::string type_string;
        std::vector<std::pair<std::string, eth::TypedValue>> message;
    };
    const std::string approve_type = "ApproveAgent(string hyperliquidChain,address agentAddress,string agentName,uint64 nonce)";
    const std::string send_type = "UsdSend(string hyperliquidChain,string destination,string amount,uint64 time)";
    // The first three rows declare an id that belongs to the other network, and the last one that
    // agrees with its own. In hex, 0x66eee is 421614 and 0xa4b1 is 42161. The message still names
    // the action's real network, so only the domain follows the declared id.
    const Case cases[] = {
        {"approveAgent Mainnet declaring 0x66eee",
         Action{ApproveAgent{"0x66eee", Chain::Mainnet, agent, std::string("bot"), 1700000000000ULL}}, Chain::Mainnet,
         421614, approve_type,
         {{"hyperliquidChain", std::string("Mainnet")}, {"agentAddress", agent_text}, {"agentName", std::string("bot")},
          {"nonce", std::uint64_t{1700000000000ULL}}}},
        {"usdSend Mainnet declaring 0x66eee",
         Action{UsdSendAction{"0x66eee", Chain::Mainnet, agent, Decimal::parse("2.5").value(), 5}}, Chain::Mainnet,
         421614, send_type,
         {{"hyperliquidChain", std::string("Mainnet")}, {"destination", agent_text}, {"amount", std::string("2.5")},
          {"time", std::uint64_t{5}}}},
        {"usdSend Testnet declaring 0xa4b1",
         Action{UsdSendAction{"0xa4b1", Chain::Testnet, agent, Decimal::parse("2.5").value(), 5}}, Chain::Testnet,
         42161, send_type,
         {{"hyperliquidChain", std::string("Testnet")}, {"destination", agent_text}, {"amount", std::string("2.5")},
          {"time", std::uint64_t{5}}}},
        {"usdSend Mainnet declaring 0xa4b1 (the two agree)",
         Action{UsdSendAction{"0xa4b1", Chain::Mainnet, agent, Decimal::parse("2.5").value(), 5}}, Chain::Mainnet,
         42161, send_type,
         {{"hyperliquidChain", std::string("Mainnet")}, {"destination", agent_text}, {"amount", std::string("2.5")},
          {"time", std::uint64_t{5}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eth::TypedData typed;
        typed.domain = eth::Eip712Domain{"HyperliquidSignTransaction", "1", c.declared, {}};
        typed.type_string = c.type_string;
        // The primary type is the prefix plus the type string up to its bracket: "UsdSend(string
        // ..." gives "HyperliquidTransaction:UsdSend".
        typed.primary_type = "HyperliquidTransaction:" + c.type_string.substr(0, c.type_string.find('('));
        typed.message = c.message;
        const auto digest = typed.signing_hash();
        ASSERT_TRUE(digest.ok()) << digest.error();
        const auto req = Action::sign_sync(c.action, key, 9, std::nullopt, std::nullopt, c.chain);
        ASSERT_TRUE(req.ok()) << req.error();
        // Recovery over a different digest would give a different address, so equality with the
        // key's address shows that sign_sync signed this same digest, without comparing r and s.
        const auto signer = hypercore::utils::recover_signer(*digest, req->signature);
        ASSERT_TRUE(signer.has_value());
        EXPECT_EQ(*signer, key.address());
    }
}

// A declared id needs a 0x or 0X prefix followed by hex digits in either case, must not be zero
// and must fit in 64 bits. Sixteen f digits are the largest value accepted; 1 followed by sixteen
// zeros is 2 to the power 64, one too many. Decimal text and a leading space are refused.
TEST(UserSigned, DeclaredChainIds) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"0x66eee", 421614}, {"0xa4b1", 42161}, {"0XA4B1", 42161}, {"0x1", 1}, {"0xffffffffffffffff", ~0ULL},
        {"0x0", std::nullopt}, {"0x", std::nullopt}, {"66eee", std::nullopt}, {"421614", std::nullopt},
        {"0x66eeg", std::nullopt}, {"0x10000000000000000", std::nullopt}, {"", std::nullopt}, {" 0x1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hypercore::utils::declared_chain_id(c.text), c.id) << c.text;

    // An action whose signatureChainId is no chain id is not signed.
    const auto key = eth::PrivateKey::generate();
    const UsdSendAction send{"mainnet", Chain::Mainnet, address("0x00000000000000000000000000000000000000aa"),
                             Decimal::parse("1").value(), 1};
    const auto req = Action::sign_sync(Action{send}, key, 1, std::nullopt, std::nullopt, Chain::Mainnet);
    // The chain passed to sign_sync is valid, yet it isn't used in place of the bad id: the call
    // returns an error that quotes the text.
    ASSERT_FALSE(req.ok());
    EXPECT_EQ(req.error(), "invalid signatureChainId: mainnet");
}

// The typed data is filled in by hand and signed with sign_digest, so this covers the hashing and
// signing below the level of actions.
TEST(UserSigned, PublishedWithdrawThroughTheTypedDataFacility) {
    // No record of ours builds a withdrawal; the typed-data facility still hashes it.
    const auto& v = vector_named("withdraw3");
    eth::TypedData typed;
    typed.domain = hypercore::utils::user_signed_domain(Chain::Testnet);
    typed.primary_type = "HyperliquidTransaction:Withdraw";
    typed.type_string = "Withdraw(string hyperliquidChain,string destination,string amount,uint64 time)";
    // Members are looked up by name from the type string. signatureChainId isn't named there, so
    // it stays in the message without changing the digest, which must equal the published one.
    typed.message = {{"signatureChainId", std::string("0x66eee")},
                     {"hyperliquidChain", std::string("Testnet")},
                     {"destination", std::string("0x5e9ee1089755c3435139848e47e6635505d5a13a")},
                     {"amount", std::string("1")},
                     {"time", std::uint64_t{1687816341423ULL}}};
    const auto digest = typed.signing_hash();
    ASSERT_TRUE(digest.ok());
    const auto sig = hypercore::utils::sign_digest(eth::PrivateKey::from_hex(v.key).value(), *digest);
    ASSERT_TRUE(sig.ok());
    // The comparison helper takes a request, so the bare signature is wrapped in one; the Noop
    // action and the nonce 0 are fillers it doesn't read.
    ActionRequest req{Action{Noop{}}, 0, *sig, std::nullopt, std::nullopt};
    expect_matches(v, req, *digest);
}

// The domain is the same whichever chain is passed, for both declared ids. The second id is set on
// a copy, since the original is used again below for the JSON and the message.
TEST(UserSigned, DomainFollowsTheDeclaredChainId) {
    UsdSendAction send{"0xa4b1", Chain::Mainnet, address("0x1234567890123456789012345678901234567890"),
                       Decimal::parse("1.50").value(), 1};
    EXPECT_EQ(hypercore::utils::get_typed_data(send, Chain::Mainnet).domain.chain_id, 42161u);
    EXPECT_EQ(hypercore::utils::get_typed_data(send, Chain::Testnet).domain.chain_id, 42161u);
    UsdSendAction testnet_id = send;
    testnet_id.signature_chain_id = "0x66eee";
    EXPECT_EQ(hypercore::utils::get_typed_data(testnet_id, Chain::Mainnet).domain.chain_id, 421614u);
    EXPECT_EQ(hypercore::utils::get_typed_data(testnet_id, Chain::Testnet).domain.chain_id, 421614u);
    // Amounts keep their own digits here, unlike order prices.
    EXPECT_EQ(hypercore::utils::to_json(Action{send}),
              R"({"type":"usdSend","signatureChainId":"0xa4b1","hyperliquidChain":"Mainnet","destination":"0x1234567890123456789012345678901234567890","amount":"1.50","time":1})");
    const auto typed = hypercore::utils::get_typed_data(send, Chain::Mainnet);
    // Index 3 is the amount because the message begins with signatureChainId, ahead of
    // hyperliquidChain and destination. The trailing zero of "1.50" must survive, as the digest is
    // made over this text.
    EXPECT_EQ(std::get<std::string>(typed.message[3].second), "1.50");
    EXPECT_EQ(typed.encoded_type(),
              "HyperliquidTransaction:UsdSend(string hyperliquidChain,string destination,string amount,uint64 time)");
}

TEST(UserSigned, SignersText) {
    // With no users the whole config becomes the text null, and the threshold of 2 is dropped. In
    // the action's JSON this is the quoted string "null" and not a JSON null, because the signers
    // travel as text.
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

// An absent name has two faces: the JSON and MessagePack forms keep the agentName key with a null
// value, while the typed data has no null and uses the empty string.
TEST(UserSigned, ApproveAgentWithoutName) {
    ApproveAgent approve{"0x66eee", Chain::Mainnet, address("0x00000000000000000000000000000000000000aa"), std::nullopt, 9};
    EXPECT_NE(hypercore::utils::to_json(Action{approve}).find(R"("agentName":null,"nonce":9})"), std::string::npos);
    EXPECT_NE(to_hex(hypercore::utils::to_msgpack(Action{approve})).find("a96167656e744e616d65c0"), std::string::npos);
    // The request is made while the name is still absent. The name is set to empty only
    // afterwards, so the signature of one form is checked against the digest of the other.
    const auto key = eth::PrivateKey::generate();
    const auto req = Action::sign_sync(Action{approve}, key, 9, std::nullopt, std::nullopt, Chain::Mainnet);
    ASSERT_TRUE(req.ok());
    // An absent name signs as the empty name.
    approve.agent_name = "";
    const auto digest = hypercore::utils::get_typed_data(approve, Chain::Mainnet).signing_hash();
    EXPECT_EQ(hypercore::utils::recover_signer(*digest, req->signature), key.address());
}

// A multi-signature action is hashed as a MessagePack map, and that hash, not the action's fields,
// goes into the envelope that is signed. The test pins the map, then the JSON, then repeats the
// envelope step and recovers the signer. The inner action is held by shared pointer, and the
// default signature is written with zero r and s and a v of 27.
TEST(UserSigned, MultiSig) {
    const auto inner = std::make_shared<const Action>(Action{Noop{}});
    MultiSigAction multi{"0x66eee", {Signature{}}, MultiSigPayload{"0x00000000000000000000000000000000000000aa",
                                                                   "0x00000000000000000000000000000000000000bb", inner}};
    std::vector<std::uint8_t> hashed;
    hypercore::utils::write_msgpack(multi, hashed);
    // 83, then the key "signatureChainId" (16 bytes): no "type" in the hashed map.
    EXPECT_EQ(to_hex(hashed).substr(0, 36), "83b07369676e6174757265436861696e4964");
    // The whole map: signatures as maps of r, s (text) and v (integer), then the payload with the
    // inner action and its "type".
    EXPECT_EQ(to_hex(hashed),
              "83b07369676e6174757265436861696e4964a730783636656565aa7369676e6174757265739183a172a3307830a173a330"
              "7830a1761ba77061796c6f616483ac6d756c746953696755736572d92a3078303030303030303030303030303030303030"
              "30303030303030303030303030303030303030306161ab6f757465725369676e6572d92a30783030303030303030303030"
              "3030303030303030303030303030303030303030303030303030306262a6616374696f6e81a474797065a46e6f6f70");
    // Unlike the hashed map, the JSON form does begin with the action's "type". The inner action
    // has its type in both.
    const std::string json = hypercore::utils::to_json(Action{multi});
    EXPECT_EQ(json,
              R"({"type":"multiSig","signatureChainId":"0x66eee","signatures":[{"r":"0x0","s":"0x0","v":27}],"payload":{"multiSigUser":"0x00000000000000000000000000000000000000aa","outerSigner":"0x00000000000000000000000000000000000000bb","action":{"type":"noop"}}})");

    // The envelope's digest: SendMultiSig over the hash of that map, signed as usual.
    const auto key = eth::PrivateKey::generate();
    const auto req = Action::sign_sync(Action{multi}, key, 42, std::nullopt, std::nullopt, Chain::Testnet);
    ASSERT_TRUE(req.ok());
    // The nonce 42 is used twice, in the map's hash and in the envelope, and both must equal the
    // one given to sign_sync. The hash is taken of the multi-signature record itself and not of
    // the Action around it.
    const auto hash = hypercore::utils::rmp_hash(multi, 42, std::nullopt, std::nullopt);
    const Envelope envelope{Chain::Testnet, to_hex_prefixed(*hash), 42};
    const auto typed = hypercore::utils::get_typed_data(envelope, Chain::Testnet);
    EXPECT_EQ(typed.primary_type, "HyperliquidTransaction:SendMultiSig");
    const auto digest = typed.signing_hash();
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(hypercore::utils::recover_signer(*digest, req->signature), key.address());
}

// Each kind is checked four ways: its JSON, its encoded type, its primary type and its struct
// hash. The expected hashes are encoded member by member from the literals in the table, so they
// don't depend on the message that get_typed_data builds.
TEST(UserSigned, EveryKindHasItsKeysTypeAndStructHash) {
    const auto dest = address("0x00000000000000000000000000000000000000dd");
    const std::string dest_text = "0x00000000000000000000000000000000000000dd";
    struct Case {
        const char* name;
        Action action;
        eth::TypedData typed;
        std::string json;
        std::string encoded_type;
        eth::Hash32 struct_hash;  // built member by member from the type string
    };
    // The nonces or times run from 11 to 15, so no two rows share one. Amounts such as "2.500" and
    // "0.10" have trailing zeros to show that they are never shortened.
    const SendAssetAction send_asset{"0x66eee", Chain::Testnet, dest, "", "spot", "USDC:0xeb62", Decimal::parse("2.500").value(),
                                     "", 11};
    const SpotSendAction spot_send{"0xa4b1", Chain::Mainnet, dest, "PURR:0xc4bf", Decimal::parse("0.10").value(), 12};
    const ApproveAgent approve{"0x66eee", Chain::Mainnet, dest, std::string("bot"), 13};
    const ConvertToMultiSigUser convert{"0x66eee", Chain::Testnet, SignersConfig{{dest}, 1}, 14};
    // The hash text is 62 zeros and "ab", which makes 64 hex digits or 32 bytes. Only the last
    // byte is set, so it must equal hash_ab, where index 31 holds 0xab.
    const Envelope envelope{Chain::Testnet, "0x" + std::string(62, '0') + "ab", 15};
    eth::Hash32 hash_ab{};
    hash_ab[31] = 0xab;
    // The same text appears in two forms: unescaped as the string that is hashed, and with its
    // inner quotes escaped within the action's JSON.
    const std::string signers_text = R"({"authorizedUsers":[")" + dest_text + R"("],"threshold":1})";
    const Case cases[] = {
        {"sendAsset", Action{send_asset}, hypercore::utils::get_typed_data(send_asset, Chain::Testnet),
         R"({"type":"sendAsset","signatureChainId":"0x66eee","hyperliquidChain":"Testnet","destination":")" + dest_text +
             R"(","sourceDex":"","destinationDex":"spot","token":"USDC:0xeb62","amount":"2.500","fromSubAccount":"","nonce":11})",
         "HyperliquidTransaction:SendAsset(string hyperliquidChain,string destination,string sourceDex,"
         "string destinationDex,string token,string amount,string fromSubAccount,uint64 nonce)",
         {}},
        {"spotSend", Action{spot_send}, hypercore::utils::get_typed_data(spot_send, Chain::Mainnet),
         R"({"type":"spotSend","signatureChainId":"0xa4b1","hyperliquidChain":"Mainnet","destination":")" + dest_text +
             R"(","token":"PURR:0xc4bf","amount":"0.10","time":12})",
         "HyperliquidTransaction:SpotSend(string hyperliquidChain,string destination,string token,string amount,"
         "uint64 time)",
         {}},
        {"approveAgent", Action{approve}, hypercore::utils::get_typed_data(approve, Chain::Mainnet),
         R"({"type":"approveAgent","signatureChainId":"0x66eee","hyperliquidChain":"Mainnet","agentAddress":")" +
             dest_text + R"(","agentName":"bot","nonce":13})",
         "HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,string agentName,"
         "uint64 nonce)",
         {}},
        {"convertToMultiSigUser", Action{convert}, hypercore::utils::get_typed_data(convert, Chain::Testnet),
         R"({"type":"convertToMultiSigUser","signatureChainId":"0x66eee","hyperliquidChain":"Testnet","signers":"{\"authorizedUsers\":[\")" +
             dest_text + R"(\"],\"threshold\":1}","nonce":14})",
         "HyperliquidTransaction:ConvertToMultiSigUser(string hyperliquidChain,string signers,uint64 nonce)", {}},
        {"envelope", Action{Noop{}}, hypercore::utils::get_typed_data(envelope, Chain::Testnet), R"({"type":"noop"})",
         "HyperliquidTransaction:SendMultiSig(string hyperliquidChain,bytes32 multiSigActionHash,uint64 nonce)", {}},
    };
    // Entries match the table by index, so a new kind must go to the same place in both. The calls
    // follow the order of the members in the type string, and the method follows the member's
    // type: a destination is declared as a string and encoded as its text, whereas agentAddress is
    // declared as an address and encoded as one.
    const eth::Hash32 expected[] = {
        eth::StructEncoder(cases[0].encoded_type)
            .string("Testnet").string(dest_text).string("").string("spot").string("USDC:0xeb62").string("2.500")
            .string("").uint(11).hash(),
        eth::StructEncoder(cases[1].encoded_type)
            .string("Mainnet").string(dest_text).string("PURR:0xc4bf").string("0.10").uint(12).hash(),
        eth::StructEncoder(cases[2].encoded_type).string("Mainnet").address(dest).string("bot").uint(13).hash(),
        eth::StructEncoder(cases[3].encoded_type).string("Testnet").string(signers_text).uint(14).hash(),
        eth::StructEncoder(cases[4].encoded_type).string("Testnet").bytes32(hash_ab).uint(15).hash(),
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hypercore::utils::to_json(c.action), c.json);
        EXPECT_EQ(c.typed.encoded_type(), c.encoded_type);
        EXPECT_EQ(c.typed.primary_type, c.encoded_type.substr(0, c.encoded_type.find('(')));
        const auto got = c.typed.struct_hash();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(to_hex(*got), to_hex(expected[i]));
    }
    // The message keeps signatureChainId, and a multi-signature pair adds its two addresses;
    // neither enters the hash.
    const auto paired = hypercore::utils::get_typed_data(spot_send, Chain::Mainnet,
                                                         std::pair{address("0x00000000000000000000000000000000000000a1"),
                                                                   address("0x00000000000000000000000000000000000000b2")});
    ASSERT_EQ(paired.message.size(), 8u);
    EXPECT_EQ(paired.message[0].first, "signatureChainId");
    EXPECT_EQ(paired.message[6].first, "payloadMultiSigUser");
    EXPECT_EQ(std::get<std::string>(paired.message[6].second), "0x00000000000000000000000000000000000000a1");
    EXPECT_EQ(paired.message[7].first, "outerSigner");
    EXPECT_EQ(to_hex(*paired.struct_hash()), to_hex(expected[1]));
    // Amounts keep their digits in the hashed form too.
    EXPECT_NE(to_hex(hypercore::utils::to_msgpack(Action{spot_send})).find("a6616d6f756e74a4302e3130"), std::string::npos);
}

// The message is changed step by step, and each state must give an error instead of a digest.
// First who is a string but no full address, then it is valid and n is missing, then n is present
// as text although its type is uint64. The first two messages name the member, so the text is
// pinned for those.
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

namespace {

// The agent approval exactly as the page's wallet signs it (the page's approval test pins the same
// digests and signatures): the empty agent name, the network's own signature chain id.
TEST(UserSigned, ApproveAgentAsThePageSignsIt) {
    // The key is fixed, which makes the digests and signatures below repeatable. They hold only as
    // long as signing is deterministic, with the same r and s for the same key and digest.
    const auto key = eth::PrivateKey::from_hex("0x0123456789012345678901234567890123456789012345678901234567890123").value();
    struct Case {
        const char* name;
        ApproveAgent approve;
        std::string_view digest;
        std::string_view r, s;
        std::uint64_t v;
    };
    const auto agent = address("0x5e9ee1089755c3435139848e47e6635505d5a13a");
    // The name is present but empty, not absent. Each row declares the chain id of its own
    // network, and otherwise the two approvals are equal, so the digests differ through the domain
    // and the network name alone.
    const Case cases[] = {
        {"testnet", ApproveAgent{"0x66eee", Chain::Testnet, agent, std::string(), 1687816341423ULL},
         "0xac29ba7461823bad6b5e24ec98c2089135e5aa3ec14e7e5a8e50e9bbf965cd95",
         "0x92835c1d0e54bafee2cf6134d1d04a6023778a0a5eabac00c464f040912041b0",
         "0x3bc7e66258ccd3aaf0e37f91fe0ca669a5b310bbe8d45612d4a21f83b453470f", 28},
        {"mainnet", ApproveAgent{"0xa4b1", Chain::Mainnet, agent, std::string(), 1687816341423ULL},
         "0x825aac7c2eb898aca52f64dab78e2fe86f3add50ee6e7b19e8d48c1e8eeb3b64",
         "0x18ee0cee1a08cbe3bf7650e5c0b3f6570e82433a7419a8dc90f3029c2e4fa9a",
         "0x765c12205b4d6546e52220d4172b83ec304eadf8b04330fde676933538b3e82", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chain is taken from the action itself, here and for the signature, so a row can't be
        // signed for a network other than the one it names.
        const auto digest = hypercore::utils::get_typed_data(c.approve, c.approve.hyperliquid_chain).signing_hash();
        ASSERT_TRUE(digest.ok()) << digest.error();
        EXPECT_EQ(to_hex_prefixed(*digest), c.digest);
        const auto req = Action::sign_sync(Action{c.approve}, key, c.approve.nonce, std::nullopt, std::nullopt,
                                           c.approve.hyperliquid_chain);
        ASSERT_TRUE(req.ok()) << req.error();
        // r and s are compared as they stand, without stripping zeros as the published vectors
        // need, because none of these four values begins with one.
        EXPECT_EQ(u256_text(req->signature.r), c.r);
        EXPECT_EQ(u256_text(req->signature.s), c.s);
        EXPECT_EQ(req->signature.v, c.v);
    }
}

}  // namespace
