/*
 * Checks how exchange actions become bytes, text and signatures. Small helpers build actions,
 * which go through to_msgpack for the bytes that are hashed and through to_json for the request
 * text, and the results are compared with exact expected output. Published vectors then carry the
 * same kind of action on through rmp_hash, agent_digest and Action::sign_sync. A change in key
 * order, number width or decimal text changes the bytes, and with them the connection id and the
 * signature. The tests share no mutable state, so they can run in any order.
 */
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"
#include "exchange/hypercore/utils/action_encoding.hpp"
#include "exchange/eth/hex.hpp"
#include "exchange/hypercore/utils/rmp_hash.hpp"
#include "exchange/hypercore/utils/signing.hpp"

#include "tests/exchange/hypercore/published_vectors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore::types;
using hypercore::Chain;
using eth::from_hex;
using eth::to_hex;
using eth::to_hex_prefixed;

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// The false before the limit is the flag written as "r". A cloid left at its default is all zero,
// and the encoders then leave out the "c" key.
OrderRequest limit_order(std::uint64_t asset, bool buy, std::string_view px, std::string_view sz, TimeInForce tif,
                         Cloid cloid = {}) {
    return OrderRequest{asset, buy, dec(px), dec(sz), false, Limit{tif}, cloid};
}

Action order_action(std::vector<OrderRequest> orders) { return Action{BatchOrder{std::move(orders), OrderGrouping::Na}}; }

// Gives two hex digits per byte and no 0x prefix, so the digit offsets passed to substr below are
// twice the byte offsets.
std::string mp(const Action& a) { return to_hex(hypercore::utils::to_msgpack(a)); }

// Relies on a new Cloid being all zero. bytes[15] is printed last, so cloid_with_last(1) reads as
// 0x, thirty zeros and 01.
Cloid cloid_with_last(std::uint8_t last) {
    Cloid c;
    c.bytes[15] = last;
    return c;
}

const std::string kWorkedExample =
    "83a474797065a56f72646572a66f72646572739186a16105a162c3a170a531382e3235a173a3302e35a172c2a17481a56c696d69"
    "7481a3746966a3496f63a867726f7570696e67a26e61";

TEST(ActionEncoding, WorkedOrderExample) {
    const Action a = order_action({limit_order(5, true, "18.25", "0.5", TimeInForce::Ioc)});
    const auto bytes = hypercore::utils::to_msgpack(a);
    EXPECT_EQ(bytes.size(), 74u);
    EXPECT_EQ(to_hex(bytes), kWorkedExample);
    const std::string json = hypercore::utils::to_json(a);
    EXPECT_EQ(json,
              R"({"type":"order","orders":[{"a":5,"b":true,"p":"18.25","s":"0.5","r":false,"t":{"limit":{"tif":"Ioc"}}}],"grouping":"na"})");
    EXPECT_EQ(json.size(), 120u);

    // With a client order id: map header 87 and "c" after "t".
    const Action with = order_action({limit_order(5, true, "18.25", "0.5", TimeInForce::Ioc, cloid_with_last(1))});
    const auto with_bytes = hypercore::utils::to_msgpack(with);
    // The id adds 38 bytes to the 74: two for the key "c", two for the string header d922 and 34
    // for the text, which is 0x and 32 digits.
    EXPECT_EQ(with_bytes.size(), 112u);
    EXPECT_NE(to_hex(with_bytes).find("87a16105"), std::string::npos);
    EXPECT_NE(to_hex(with_bytes).find("a163d92230783030"), std::string::npos);
    EXPECT_NE(hypercore::utils::to_json(with).find(R"("t":{"limit":{"tif":"Ioc"}},"c":"0x00000000000000000000000000000001"})"),
              std::string::npos);

    // The hash input of that action with nonce 1700000000000 and no vault or expiry.
    const auto input = hypercore::utils::connection_id_input(from_hex(kWorkedExample).value(), 1700000000000ULL,
                                                             std::nullopt, std::nullopt);
    // 74 action bytes, 8 nonce bytes and one 00 for the absent vault make 83; an absent expiry
    // adds nothing. The 74 bytes end at digit 148, so the next check sees just the nonce, high
    // byte first, and that 00.
    EXPECT_EQ(input.size(), 83u);
    EXPECT_EQ(to_hex(input).substr(148), "0000018bcfe5680000");
}

// Unlike a check that hashes the published bytes, this one starts from action records, so the
// encoder itself has to reproduce what was published.
TEST(ActionEncoding, PublishedActionsGiveTheirBytesAndConnectionIds) {
    const auto vault = [](std::string_view hex) -> std::optional<eth::Address> {
        if (hex.empty()) return std::nullopt;
        return eth::Address::from_hex(hex).value();
    };
    const Action gtc = order_action({limit_order(1, true, "100", "100", TimeInForce::Gtc)});
    const Action gtc_cloid = order_action({limit_order(1, true, "100", "100", TimeInForce::Gtc, cloid_with_last(1))});
    const Action trigger = order_action({OrderRequest{1, true, dec("100"), dec("100"), false,
                                                      Trigger{true, dec("103"), TpSl::Sl}, {}}});
    const Action btc = order_action({limit_order(0, true, "30000", "0.1", TimeInForce::Gtc)});
    const Action eth_ioc = order_action({limit_order(4, true, "1670.1", "0.0147", TimeInForce::Ioc)});
    const Action cancel_all = Action{ScheduleCancel{}};
    const Action cancel_at = Action{ScheduleCancel{123456789}};

    // These texts are looked for anywhere in a vector's name, and if two fit, the later row wins
    // because the search does not stop. The table holds pointers, so the actions above must
    // outlive it.
    const std::pair<std::string_view, const Action*> by_name[] = {
        {"order limit Gtc", &gtc},        {"order with cloid", &gtc_cloid},
        {"trigger (stop-loss", &trigger}, {"order (L1_ACTION", &btc},
        {"createL1ActionHash", &btc},     {"phantom agent", &eth_ioc},
        {"scheduleCancel without", &cancel_all}, {"scheduleCancel with time", &cancel_at},
    };
    int checked = 0;
    for (const auto& v : published::kL1) {
        const Action* action = nullptr;
        for (const auto& [prefix, a] : by_name) {
            if (v.name.find(prefix) != std::string_view::npos) action = a;
        }
        if (action == nullptr) continue;  // kinds this system has no record for (dummy, sub-accounts)
        SCOPED_TRACE(v.name);
        // Where a vector gives no bytes, the connection id alone checks the encoding.
        if (!v.msgpack.empty()) {
            EXPECT_EQ("0x" + mp(*action), v.msgpack);
        }
        const auto cid = hypercore::utils::rmp_hash(*action, v.nonce, vault(v.vault), v.expires_after);
        ASSERT_TRUE(cid.ok());
        EXPECT_EQ(to_hex_prefixed(*cid), v.connection_id);
        ++checked;
    }
    // Vectors with no matching row are skipped without a failure, so this count is what notices a
    // renamed vector or a text that no longer matches.
    EXPECT_EQ(checked, 11);
}

// Comparing r, s and v with published values works because signing is deterministic. No vault or
// expiry is passed, so the vectors matched here must be ones signed without them.
TEST(ActionEncoding, SignSyncReproducesPublishedOrderSignatures) {
    const std::pair<std::string_view, Action> cases[] = {
        {"order limit Gtc", order_action({limit_order(1, true, "100", "100", TimeInForce::Gtc)})},
        {"order with cloid", order_action({limit_order(1, true, "100", "100", TimeInForce::Gtc, cloid_with_last(1))})},
        {"trigger (stop-loss",
         order_action({OrderRequest{1, true, dec("100"), dec("100"), false, Trigger{true, dec("103"), TpSl::Sl}, {}}})},
        {"order (L1_ACTION", order_action({limit_order(0, true, "30000", "0.1", TimeInForce::Gtc)})},
        {"scheduleCancel with time", Action{ScheduleCancel{123456789}}},
    };
    int checked = 0;
    for (const auto& v : published::kL1) {
        for (const auto& [prefix, action] : cases) {
            if (v.name.find(prefix) == std::string_view::npos || !v.mainnet) continue;
            SCOPED_TRACE(v.name);
            const auto key = eth::PrivateKey::from_hex(v.key).value();
            for (const auto& [chain, expected] : {std::pair{Chain::Mainnet, *v.mainnet}, std::pair{Chain::Testnet, *v.testnet}}) {
                const auto req = Action::sign_sync(action, key, v.nonce, std::nullopt, std::nullopt, chain);
                ASSERT_TRUE(req.ok());
                // Brings published text to the form of u256_text, which has no leading zeros:
                // 0x00ab becomes 0xab. The search starts at index 2 to step over 0x and counts on
                // finding a nonzero digit, which r and s of a valid signature always have.
                const auto strip = [](std::string_view hex) {
                    const auto first = hex.find_first_not_of('0', 2);
                    return "0x" + std::string(hex.substr(first));
                };
                EXPECT_EQ(u256_text(req->signature.r), strip(expected.r));
                EXPECT_EQ(u256_text(req->signature.s), strip(expected.s));
                EXPECT_EQ(req->signature.v, expected.v);
                const auto digest = hypercore::utils::agent_digest(
                    *hypercore::utils::rmp_hash(action, v.nonce, std::nullopt, std::nullopt), chain);
                EXPECT_EQ(to_hex_prefixed(digest), expected.digest);
                EXPECT_EQ(hypercore::utils::recover_signer(digest, req->signature), key.address());
                EXPECT_EQ(req->action, action);
                ++checked;
            }
        }
    }
    // Each match is checked on two chains, so 10 stands for five matches.
    EXPECT_EQ(checked, 10);
}

// The expected signature values are taken from the request itself, so this test fixes the layout
// of the body: key order, the nonce and v as numbers, r and s as strings, and null for an absent
// vault or expiry.
TEST(ActionEncoding, RequestBody) {
    const Action a = order_action({limit_order(5, true, "18.25", "0.5", TimeInForce::Ioc)});
    const auto key = eth::PrivateKey::from_hex(published::kL1[0].key).value();
    const auto plain = Action::sign_sync(a, key, 1700000000000ULL, std::nullopt, std::nullopt, Chain::Mainnet);
    ASSERT_TRUE(plain.ok());
    const std::string body = plain->to_json();
    const std::string head = R"({"action":)" + hypercore::utils::to_json(a) + R"(,"nonce":1700000000000,"signature":{"r":")" +
                             u256_text(plain->signature.r) + R"(","s":")" + u256_text(plain->signature.s) +
                             R"(","v":)" + std::to_string(plain->signature.v) + "}";
    EXPECT_EQ(body, head + R"(,"vaultAddress":null,"expiresAfter":null})");

    eth::Address::Bytes vault_bytes{};
    vault_bytes.fill(0xAB);
    const eth::Address vault(vault_bytes);
    // The 999999 nanoseconds past 123 ms tell cutting from rounding, which would give 124.
    const auto expiry = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123999999LL));
    const auto full = Action::sign_sync(a, key, 1700000000000ULL, vault, expiry, Chain::Mainnet);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->expires_after, 1700000000123ULL);  // cut, not rounded
    // The vault and expiry are part of the hashed input, so the same action, key and nonce must
    // give another signature.
    EXPECT_NE(full->signature, plain->signature);
    const std::string full_body = full->to_json();
    EXPECT_NE(full_body.find(R"(,"vaultAddress":"0xabababababababababababababababababababab","expiresAfter":1700000000123})"),
              std::string::npos);
}

// In an order an all-zero Cloid means that there is no id; in a cancel by cloid it is written like
// any other value.
TEST(ActionEncoding, ClientOrderIds) {
    // Picks out the map header of the first order. Before it come 20 bytes: 1 for the outer map, 5
    // for "type", 6 for "order", 7 for "orders" and 1 for the list header. 86 is a map of six keys
    // and 87 one of seven, with "c".
    const auto order_header = [](const Cloid& c) {
        return mp(order_action({limit_order(5, true, "1", "1", TimeInForce::Gtc, c)})).substr(40, 2);
    };
    EXPECT_EQ(order_header(Cloid{}), "86");
    // Sets one byte at a time, so a zero test that looked at only some of the 16 bytes would fail
    // here.
    for (int i = 0; i < 16; ++i) {
        Cloid c;
        c.bytes[static_cast<std::size_t>(i)] = 0x10;
        EXPECT_EQ(order_header(c), "87") << "byte " << i;
    }
    EXPECT_EQ(cloid_with_last(1).to_string(), "0x" + std::string(30, '0') + "01");
    // The number is laid down low byte first from the start of the id: 0x0102 gives 02, then 01.
    EXPECT_EQ(Cloid::from_order_number(0x0102).to_string(), "0x02010000000000000000000000000000");
    EXPECT_EQ(Cloid::parse(cloid_with_last(0xfe).to_string()), cloid_with_last(0xfe));
    EXPECT_FALSE(Cloid::parse("0x0001").has_value());

    // cancelByCloid writes "cloid" even when it is all zero.
    const Action by_cloid{BatchCancelCloid{{CancelByCloid{7, Cloid{}}}}};
    EXPECT_EQ(hypercore::utils::to_json(by_cloid),
              R"({"type":"cancelByCloid","cancels":[{"asset":7,"cloid":"0x00000000000000000000000000000000"}]})");
    EXPECT_EQ(mp(by_cloid).substr(0, 2), "82");
    EXPECT_NE(mp(by_cloid).find("a5636c6f6964d922"), std::string::npos);
}

TEST(ActionEncoding, ValueForms) {
    // The JSON is compared as a whole, the bytes just for the part that the row is about.
    struct Case {
        const char* name;
        Action action;
        std::string json;
        std::string msgpack_part;  // hex that must appear
    };
    // Integers take the shortest form that holds them: 127 is the single byte 7f, 130 is cc82,
    // 100005 is ce and four bytes, 2^32 is cf and eight. Decimals lose trailing zeros, so 250.000
    // becomes "250", and negative zero becomes "0". In the escaped text row, JSON escapes the
    // quote, backslash, newline and byte 01 but leaves 7f and the UTF-8 bytes as they are, while
    // MessagePack holds the ten bytes raw after the header aa.
    const Case cases[] = {
        {"asset 127", Action{BatchCancel{{Cancel{127, 1}}}}, R"({"type":"cancel","cancels":[{"a":127,"o":1}]})",
         "a1617f"},
        {"asset 130", Action{BatchCancel{{Cancel{130, 1}}}}, R"({"type":"cancel","cancels":[{"a":130,"o":1}]})",
         "a161cc82"},
        {"asset 100005", Action{BatchCancel{{Cancel{100005, 1}}}},
         R"({"type":"cancel","cancels":[{"a":100005,"o":1}]})", "a161ce000186a5"},
        {"oid 2^32", Action{BatchCancel{{Cancel{1, 4294967296ULL}}}},
         R"({"type":"cancel","cancels":[{"a":1,"o":4294967296}]})", "a16fcf0000000100000000"},
        {"price 250.000 size 0.10",
         order_action({limit_order(1, false, "250.000", "0.10", TimeInForce::Alo)}),
         R"({"type":"order","orders":[{"a":1,"b":false,"p":"250","s":"0.1","r":false,"t":{"limit":{"tif":"Alo"}}}],"grouping":"na"})",
         "a170a3323530a173a3302e31"},
        {"zero size, negative zero price",
         order_action({limit_order(1, true, "-0.000", "0.00", TimeInForce::FrontendMarket)}),
         R"({"type":"order","orders":[{"a":1,"b":true,"p":"0","s":"0","r":false,"t":{"limit":{"tif":"FrontendMarket"}}}],"grouping":"na"})",
         "a170a130a173a130"},
        {"modify by oid",
         Action{BatchModify{{Modify{std::uint64_t{77}, limit_order(2, true, "1.5", "2", TimeInForce::Gtc)}}}},
         R"({"type":"batchModify","modifies":[{"oid":77,"order":{"a":2,"b":true,"p":"1.5","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}}}]})",
         "82a474797065ab62617463684d6f64696679a86d6f646966696573918" "2a36f69644d"},
        {"modify by cloid",
         Action{BatchModify{{Modify{cloid_with_last(9), limit_order(2, true, "1.5", "2", TimeInForce::Gtc)}}}},
         R"({"type":"batchModify","modifies":[{"oid":"0x00000000000000000000000000000009","order":{"a":2,"b":true,"p":"1.5","s":"2","r":false,"t":{"limit":{"tif":"Gtc"}}}}]})",
         "a36f6964d922"},
        {"noop", Action{Noop{}}, R"({"type":"noop"})", "81a474797065a46e6f6f70"},
        {"take profit trigger",
         order_action({OrderRequest{3, false, dec("2000.50"), dec("1"), true, Trigger{false, dec("1999.90"), TpSl::Tp}, {}}}),
         R"({"type":"order","orders":[{"a":3,"b":false,"p":"2000.5","s":"1","r":true,"t":{"trigger":{"isMarket":false,"triggerPx":"1999.9","tpsl":"tp"}}}],"grouping":"na"})",
         "a77472696767657283a869734d61726b6574c2"},
        {"grouping", Action{BatchOrder{{}, OrderGrouping::PositionTpsl}},
         R"({"type":"order","orders":[],"grouping":"positionTpsl"})", "a66f726465727390"},
        {"evm", Action{EvmUserModify{true}}, R"({"type":"evmUserModify","using_big_blocks":true})", "c3"},
        {"escaped text",
         Action{ApproveAgent{"0x1", Chain::Mainnet, {}, std::string("q\"b\\n\n\x01\x7f\xc3\xa9"), 1}},
         R"({"type":"approveAgent","signatureChainId":"0x1","hyperliquidChain":"Mainnet","agentAddress":"0x0000000000000000000000000000000000000000","agentName":"q\"b\\n\n\u0001)" "\x7f\xc3\xa9" R"(","nonce":1})",
         "aa7122625c6e0a017fc3a9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hypercore::utils::to_json(c.action), c.json) << c.name;
        EXPECT_NE(mp(c.action).find(c.msgpack_part), std::string::npos) << c.name << ": " << mp(c.action);
    }
}

// Up to 15 items the length sits inside the header byte, 0x90 + 15 = 9f; 16 items need dc and a
// two-byte count. Offset 42 is byte 21, after 1 byte for the map, 5 for "type", 7 for "cancel" and
// 8 for "cancels".
TEST(ActionEncoding, ListLengthHeaders) {
    std::vector<Cancel> fifteen(15, Cancel{1, 2});
    std::vector<Cancel> sixteen(16, Cancel{1, 2});
    EXPECT_EQ(mp(Action{BatchCancel{fifteen}}).substr(42, 2), "9f");
    EXPECT_EQ(mp(Action{BatchCancel{sixteen}}).substr(42, 6), "dc0010");
}

}  // namespace
