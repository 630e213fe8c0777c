/*
 * Checks how user events and active asset data are read from JSON. An event payload is tried as
 * one kind after another, and valid JSON that fits none is kept whole as Other, so most of the
 * event table is about which kind wins and what falls through. Active asset data has no such
 * fallback: a misfit there is an error with a fixed message. The texts at the top are shared
 * pieces which the tables join into payloads, each then read on the text road and the buffered
 * road.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "exchange/hypercore/types/active_asset_data.hpp"
#include "exchange/hypercore/types/user_event.hpp"
#include "exchange/json/value.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;
namespace json = quandrel::json;
using roads::dec;

// A complete fill. Two rows of the event table cut out the 3 characters "A" and put another form
// of the side there, so that value must stay the first "A" in this text.
const std::string kFill =
    R"({"coin":"BTC","px":"66653.0","sz":"0.001","side":"A","time":1781528065899,"startPosition":"-0.0213",)"
    R"("dir":"Open Short","closedPnl":"0.0","hash":"0xe2","oid":55030848197,"crossed":false,"fee":"0.009997",)"
    R"("tid":745210434703679,"feeToken":"USDC"})";
// Valid JSON but an incomplete fill: the required fields after px are absent.
const std::string kBadFill = R"({"coin":"BTC","px":"1"})";
// Mixes decimals written as strings and as numbers, since both are accepted.
const std::string kFunding = R"({"time":1,"coin":"ETH","usdc":"-0.5","szi":2,"fundingRate":0.0001})";
// Its inner keys are in snake case, unlike the camel case of the fill, and the second address has
// no 0x and uses uppercase letters; both spellings of an address must be read.
const std::string kLiquidation =
    R"({"lid":9,"liquidator":"0x0000000000000000000000000000000000000001",)"
    R"("liquidated_user":"ABCDEF0000000000000000000000000000000002","liquidated_ntl_pos":"100",)"
    R"("liquidated_account_value":"5.5"})";

// The order must match the order of the alternatives in UserEvent's variant, because the test
// compares these values with kind.index() as plain integers.
enum Kind { Fills, Funding, Liquidation, NonUserCancel, Other };

UserEvent event_of(const std::string& payload) { return roads::read<UserEvent>(payload); }

TEST(UserEvent, KindsAreTriedInOrderAndFallBackToOther) {
    struct Case {
        std::string payload;
        Kind kind;
    };
    // The same kind of liquidation with camel case keys. It must not be recognised, so the table
    // expects Other.
    const std::string liq_camel =
        R"({"lid":9,"liquidator":"0x0000000000000000000000000000000000000001",)"
        R"("liquidatedUser":"0x0000000000000000000000000000000000000002","liquidatedNtlPos":"1",)"
        R"("liquidatedAccountValue":"1"})";
    // The order of the kinds decides, not the order of the keys: with both fills and funding
    // present, fills wins even when it's written second. A kind that can't be read is passed over
    // and the next is tried, so a bad fill beside a good liquidation gives Liquidation. A repeated
    // fills key, a negative time, a rate in exponent form, a fractional oid or a liquidator with
    // too few digits makes its kind fail, and with no other kind left the result is Other.
    const Case cases[] = {
        {R"({"fills":[]})", Fills},
        {R"({"nonUserCancel":[]})", NonUserCancel},
        {R"({"nonUserCancel":[{"coin":"BTC","oid":5},["ETH",6]]})", NonUserCancel},
        {R"({"fills":[)" + kFill + R"(],"funding":)" + kFunding + "}", Fills},
        {R"({"funding":)" + kFunding + R"(,"fills":[)" + kFill + "]}", Fills},
        {R"({"fills":1})", Other},
        {R"({"fills":"x"})", Other},
        {R"({"fills":null})", Other},
        {R"({"fills":{}})", Other},
        {R"({"fills":[)" + kBadFill + "]}", Other},
        {R"({"fills":[)" + kBadFill + R"(],"liquidation":)" + kLiquidation + "}", Liquidation},
        {R"({"fills":[],"fills":[]})", Other},
        {"{}", Other},
        {"[]", Other},
        {R"("text")", Other},
        {"12", Other},
        {"true", Other},
        {"null", Other},
        {R"({"other":1})", Other},
        {R"({"liquidation":)" + liq_camel + "}", Other},
        {R"({"funding":)" + kFunding + "}", Funding},
        {R"({"funding":{"time":1,"coin":"ETH","usdc":"1","szi":"1","fundingRate":"x"}})", Other},
        {R"({"funding":{"time":1,"coin":"ETH","usdc":"1","szi":"1","fundingRate":0.000001}})", Other},
        {R"({"funding":{"time":1,"coin":"ETH","usdc":"1","szi":"1","fundingRate":"1e-6"}})", Other},
        {R"({"funding":[1,"ETH","1","1","0.01"]})", Funding},
        {R"({"funding":{"time":-1,"coin":"ETH","usdc":"1","szi":"1","fundingRate":"1"}})", Other},
        {R"({"liquidation":)" + kLiquidation + "}", Liquidation},
        {R"({"liquidation":{"lid":9,"liquidator":"0x00000000000000000000000000000000000001",)"
         R"("liquidated_user":"0x0000000000000000000000000000000000000002","liquidated_ntl_pos":"1",)"
         R"("liquidated_account_value":"1"}})",
         Other},
        {R"({"nonUserCancel":[{"coin":"BTC","oid":1.5}]})", Other},
        // Inside a user event only null stands for a unit value: {"A":{}} is no side here.
        {R"({"fills":[)" + std::string(kFill).replace(kFill.find(R"("A")"), 3, R"({"A":null})") + "]}", Fills},
        {R"({"fills":[)" + std::string(kFill).replace(kFill.find(R"("A")"), 3, R"({"A":{}})") + "]}", Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        UserEvent e = event_of(c.payload);
        EXPECT_EQ(static_cast<int>(e.kind.index()), static_cast<int>(c.kind));
        // std::get throws if the event is of another kind, which fails the test too, so a wrong
        // kind can't slip by here.
        if (c.kind == Other) {
            // The whole payload is kept.
            EXPECT_EQ(std::get<UserEvent::Other>(e.kind).value, json::Value::parse(c.payload).value());
        }
        // Comparing whole events covers the fields that the kind number says nothing about.
        EXPECT_EQ(e, roads::read_buffered<UserEvent>(c.payload));
    }
}

// Looks inside the chosen alternative, which the table above doesn't do except for Other.
TEST(UserEvent, KindValues) {
    UserEvent f = event_of(R"({"funding":)" + kFunding + "}");
    const UserFunding& funding = std::get<UserEvent::Funding>(f.kind).funding;
    EXPECT_EQ(funding.coin, "ETH");
    EXPECT_EQ(funding.usdc, dec("-0.5"));
    // The text has the number 2 and the check parses the string "2"; both must give the same
    // decimal.
    EXPECT_EQ(funding.szi, dec("2"));
    EXPECT_EQ(funding.funding_rate, dec("0.0001"));

    UserEvent l = event_of(R"({"liquidation":)" + kLiquidation + "}");
    const UserLiquidation& liq = std::get<UserEvent::Liquidation>(l.kind).liquidation;
    EXPECT_EQ(liq.lid, 9u);
    // The address was given bare and in uppercase; to_hex returns it with 0x and in lowercase.
    EXPECT_EQ(liq.liquidated_user.to_hex(), "0xabcdef0000000000000000000000000000000002");
    EXPECT_EQ(liq.liquidated_account_value, dec("5.5"));

    UserEvent fills = event_of(R"({"fills":[)" + kFill + "," + kFill + "]}");
    // The two fills are identical, tid included, and both are kept: reading doesn't remove
    // duplicates.
    ASSERT_EQ(std::get<UserEvent::Fills>(fills.kind).fills.size(), 2u);
}

// The fallback to Other needs well-formed JSON. A broken array or text after the closing brace is
// an error, not an Other event. Only the failure is checked, not its wording.
TEST(UserEvent, MalformedJsonFails) {
    EXPECT_NE(roads::from_text<UserEvent>(R"({"fills":[})"), "ok");
    EXPECT_NE(roads::from_text<UserEvent>(R"({"fills":[]} x)"), "ok");
}

const std::string kUser = R"("0x5e9ee1089755c3435139848e47e6635505d5a13a")";
const std::string kLeverage = R"({"type":"cross","value":20})";

TEST(ActiveAssetData, Table) {
    struct Case {
        std::string text;
        std::string result;
    };
    // The object is left open on purpose, so that a row can add the optional fields and close it,
    // or close it at once.
    const std::string head = R"({"user":)" + kUser + R"(,"coin":"BTC","leverage":)" + kLeverage;
    // The two pairs are optional, and null means the same as absent, but a pair that is present
    // needs exactly two values: one and three fail with the same message. In the array form the
    // pairs may be left off the end, so three values suffice and two fail at leverage. The
    // leverage type is free text, while its value must be a plain decimal, so 1e-6 is refused.
    const Case cases[] = {
        {head + "}", "ok"},
        {head + R"(,"maxTradeSzs":null,"availableToTrade":null})", "ok"},
        {head + R"(,"maxTradeSzs":["1.5",2]})", "ok"},
        {head + R"(,"maxTradeSzs":["1.5"]})", "expected array with exactly two decimal values"},
        {head + R"(,"maxTradeSzs":["1","2","3"]})", "expected array with exactly two decimal values"},
        {head + R"(,"availableToTrade":["x","1"]})", "invalid decimal string `x`: Invalid decimal: unknown character"},
        {head + R"(,"availableToTrade":"1"})", "invalid type: string \"1\", expected a sequence"},
        {"[" + kUser + R"(,"BTC",)" + kLeverage + "]", "ok"},
        {"[" + kUser + R"(,"BTC",)" + kLeverage + R"(,["1","2"]])", "ok"},
        {"[" + kUser + R"(,"BTC",)" + kLeverage + R"(,["1","2"],null])", "ok"},
        {"[" + kUser + R"(,"BTC"])", "invalid length 2, expected struct ActiveAssetData with 5 elements"},
        {R"({"user":)" + kUser + R"(,"coin":"BTC"})", "missing field `leverage`"},
        {R"({"leverage":)" + kLeverage + "}", "missing field `user`"},
        {R"({"user":)" + kUser + R"(,"coin":"BTC","leverage":{"type":"anything at all","value":"3"}})", "ok"},
        {R"({"user":)" + kUser + R"(,"coin":"BTC","leverage":{"type":"cross"}})", "missing field `value`"},
        {R"({"user":)" + kUser + R"(,"coin":"BTC","leverage":["isolated",1e-6]})",
         "invalid decimal number `1e-6`: Invalid decimal: unknown character"},
        {R"({"user":"0x12","coin":"BTC","leverage":)" + kLeverage + "}",
         "invalid value: string \"0x12\", expected a 20-byte address as 40 hex digits"},
        {head + R"(,"coin":"ETH"})", "duplicate field `coin`"},
    };
    // One expected result serves both roads, because these records give the same messages on each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(roads::from_text<ActiveAssetData>(c.text), c.result);
        EXPECT_EQ(roads::from_buffered<ActiveAssetData>(c.text), c.result);
    }
    // The table shows only that the text is accepted. This reads it again to see that the pair
    // keeps its order, that a string and a number may stand side by side in it, and that the
    // absent pair stays empty.
    ActiveAssetData d = roads::read<ActiveAssetData>(head + R"(,"maxTradeSzs":["1.5",2]})");
    ASSERT_TRUE(d.max_trade_szs);
    EXPECT_EQ(d.max_trade_szs->first, dec("1.5"));
    EXPECT_EQ(d.max_trade_szs->second, dec("2"));
    EXPECT_FALSE(d.available_to_trade);
    EXPECT_EQ(d.leverage.type, "cross");
    EXPECT_EQ(d.leverage.value, dec("20"));
    EXPECT_EQ(d.user.to_hex(), "0x5e9ee1089755c3435139848e47e6635505d5a13a");
}

}  // namespace
