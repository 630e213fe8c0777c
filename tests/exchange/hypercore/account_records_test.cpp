// Reading the account state and metadata records: the value forms and their failures.
#include "exchange/hypercore/perp_market.hpp"
#include "exchange/hypercore/perp_meta.hpp"
#include "exchange/hypercore/spot_meta.hpp"
#include "exchange/hypercore/types/api/basic_order.hpp"
#include "exchange/hypercore/types/api/user_balance.hpp"
#include "exchange/hypercore/types/clearinghouse_state.hpp"

#include <gtest/gtest.h>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore;
using types::ClearinghouseState;
using types::Leverage;

const std::string kSummary = R"({"accountValue":"1","totalNtlPos":"0","totalRawUsd":"1","totalMarginUsed":"0"})";
// Builds a complete record that reads without error, so a case can change one thing at a time.
// positions holds the array items, possibly none. extra lands after time, inside the closing
// brace, and has to start with its own comma.
std::string state(const std::string& positions, const std::string& extra = "") {
    return R"({"marginSummary":)" + kSummary + R"(,"crossMarginSummary":)" + kSummary +
           R"(,"crossMaintenanceMarginUsed":"0","withdrawable":"1","assetPositions":[)" + positions + R"(],"time":5)" +
           extra + "}";
}
// entry is pasted between two keys, so it has to end in a comma, or be empty to leave entryPx out.
// The record has no liquidationPx key, and cumFunding gives its amounts once as text with an
// exponent, once as a bare number and once as plain text.
std::string position(const std::string& leverage, const std::string& entry = R"("entryPx":null,)",
                     const std::string& type = "oneWay") {
    return R"({"type":")" + type + R"(","position":{"coin":"ETH","szi":"-0.5","leverage":)" + leverage + "," + entry +
           R"("positionValue":"1","unrealizedPnl":"0","returnOnEquity":"0","marginUsed":"1","maxLeverage":50,)"
           R"("cumFunding":{"allTime":"1e-3","sinceOpen":0.001,"sinceChange":"0"}}})";
}

TEST(ClearinghouseStateReading, ValueForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // "" when it reads
    };
    const std::string cross = R"({"type":"cross","value":20})";
    // The two cases that use replace() rely on fixed lengths: the time fragment has 9 characters
    // and the accountValue pair 18, so a change to state() or kSummary may need these numbers
    // changed too. kSummary occurs twice in the text, and find() hits the one in marginSummary.
    // The array form of leverage reads with its last value absent, but one value alone is too few.
    const Case cases[] = {
        {"no positions", state(""), ""},
        {"null entry, absent liquidation", state(position(cross)), ""},
        {"rawUsd empty", state(position(R"({"type":"isolated","value":20,"rawUsd":""})")), ""},
        {"rawUsd number", state(position(R"({"type":"isolated","value":20,"rawUsd":123.4})")), "invalid type: floating point `123.4`"},
        {"value fraction", state(position(R"({"type":"cross","value":20.5})")), "invalid type: floating point `20.5`"},
        {"value string", state(position(R"({"type":"cross","value":"20"})")), "invalid type: string \"20\""},
        {"capital Cross", state(position(R"({"type":"Cross","value":20})")), "unknown variant `Cross`"},
        {"other position type", state(position(cross, "", "twoWay")), "unknown variant `twoWay`"},
        {"missing time", state("").replace(state("").find(R"(,"time":5)"), 9, ""), "missing field `time`"},
        {"time twice", state("", R"(,"time":6)"), "duplicate field `time`"},
        {"null account value", state("").replace(state("").find(R"("accountValue":"1")"), 18, R"("accountValue":null)"),
         "invalid type: null, expected a Decimal type representing a fixed-point number"},
        {"unknown nested keys", state("", R"(,"x":{"y":[1,{"z":null}]})"), ""},
        {"trailing text", state("") + " x", "trailing characters"},
        {"leverage array without rawUsd", state(position(R"(["cross",3])")), ""},
        {"leverage array too short", state(position(R"(["cross"])")), "invalid length 1, expected struct Leverage with 3 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::from_text<ClearinghouseState>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().to_string();
        } else {
            ASSERT_FALSE(r.ok());
            // rfind with start 0 can match only at the very beginning, so this tests for a prefix
            // and the table can leave out the rest of the message.
            EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
        }
    }
    // The table shows only that a text reads; this checks what the fields hold. rawUsd is given as
    // text because a bare number is refused for it, while sinceOpen takes one.
    auto r = json::from_text<ClearinghouseState>(state(position(R"({"type":"isolated","value":20,"rawUsd":"123.4"})")));
    ASSERT_TRUE(r.ok());
    const auto& p = r->asset_positions.at(0).position;
    EXPECT_EQ(p.szi, *Decimal::parse("-0.5"));
    EXPECT_EQ(p.leverage.raw_usd, *Decimal::parse("123.4"));
    // A null and an absent key both end as an empty optional.
    EXPECT_FALSE(p.entry_px.has_value());
    EXPECT_FALSE(p.liquidation_px.has_value());
    // 1e-3 as text and 0.001 as a number must become the same value.
    EXPECT_EQ(p.cum_funding.all_time, *Decimal::parse("0.001"));
    EXPECT_EQ(p.cum_funding.since_open, *Decimal::parse("0.001"));
}

TEST(ClearinghouseStateReading, ParsedValueRoadKeepsTheLastKey) {
    // This is the text of the "time twice" case above. Read directly it fails as a duplicate
    // field; parsed into a json::Value first, it keeps the later time, 6.
    auto v = json::Value::parse(state("", R"(,"time":6)"));
    ASSERT_TRUE(v.ok());
    auto r = json::from_value<ClearinghouseState>(*v, json::ValueOptions::parsed());
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->time, 6u);
}

TEST(PerpMetaReading, UniverseItemsAndDexes) {
    struct Case {
        const char* name;
        std::string item;
        std::string error;
    };
    // Both modes may be absent, but null is accepted for marginMode and refused for growthMode.
    // alignedQuoteToken, isAlignedQuoteToken and isQuoteTokenAligned name the same field, so two
    // of them in one item are a duplicate, even with different values. Whole numbers must be
    // written without a fraction, so 2.0 is refused for szDecimals.
    const Case cases[] = {
        {"defaults", R"({"name":"A","szDecimals":5,"maxLeverage":3})", ""},
        {"margin mode null", R"({"name":"A","szDecimals":5,"maxLeverage":3,"marginMode":null})", ""},
        {"growth disabled", R"({"name":"A","szDecimals":5,"maxLeverage":3,"growthMode":"disabled"})", ""},
        {"growth capital", R"({"name":"A","szDecimals":5,"maxLeverage":3,"growthMode":"Enabled"})", "invalid growth_mode value: Enabled"},
        {"growth null", R"({"name":"A","szDecimals":5,"maxLeverage":3,"growthMode":null})", "invalid type: null"},
        {"aligned alias", R"({"name":"A","szDecimals":5,"maxLeverage":3,"isAlignedQuoteToken":true})", ""},
        {"aligned twice", R"({"name":"A","szDecimals":5,"maxLeverage":3,"alignedQuoteToken":true,"isQuoteTokenAligned":false})",
         "duplicate field `alignedQuoteToken`"},
        {"no max leverage", R"({"name":"A","szDecimals":5})", "missing field `maxLeverage`"},
        {"sz decimals 2.0", R"({"name":"A","szDecimals":2.0,"maxLeverage":3})", "invalid type: floating point `2.0`"},
        {"bad margin mode", R"({"name":"A","szDecimals":5,"maxLeverage":3,"marginMode":"cross"})", "unknown variant `cross`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = json::from_text<PerpUniverseItem>(c.item);
        if (c.error.empty()) EXPECT_TRUE(r.ok()) << r.error().to_string();
        else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
        }
    }
    // Checks that the alias really reaches aligned_quote_token and is not skipped like an unknown
    // key. only_isolated, which the text does not give, comes out false.
    auto item = json::from_text<PerpUniverseItem>(R"({"name":"A","szDecimals":5,"maxLeverage":3,"isAlignedQuoteToken":true,"growthMode":"enabled"})");
    ASSERT_TRUE(item.ok());
    EXPECT_TRUE(item->aligned_quote_token);
    EXPECT_TRUE(item->growth_mode);
    EXPECT_FALSE(item->only_isolated);

    // The null items stay in the list as empty optionals, so a dex keeps its position: A is at 1
    // and B at 3.
    auto dexes = json::from_text<std::vector<std::optional<PerpDex>>>(
        R"([null,{"name":"A","deployerFeeScale":"1.0"},null,{"name":"B"},{"name":"C","deployerFeeScale":""}])");
    ASSERT_TRUE(dexes.ok()) << dexes.error().to_string();
    EXPECT_EQ((*dexes)[1]->deployer_fee_scale, *Decimal::parse("1.0"));
    EXPECT_FALSE((*dexes)[3]->deployer_fee_scale.has_value());
    EXPECT_FALSE((*dexes)[4]->deployer_fee_scale.has_value());
}

TEST(SpotMetaReading, TokenForms) {
    const std::string id = R"("tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054")";
    auto ok = json::from_text<Token>(R"({"name":"U","szDecimals":8,"weiDecimals":8,"index":0,)" + id + R"(,"evmContract":null})");
    ASSERT_TRUE(ok.ok()) << ok.error().to_string();
    EXPECT_FALSE(ok->evm_contract.has_value());
    // The decimals inside the contract can be negative, so the field has to be signed.
    auto with = json::from_text<Token>(R"({"name":"U","szDecimals":8,"weiDecimals":8,"index":0,)" + id +
                                       R"(,"evmContract":{"address":"0x6d1e7cde53ba9467b783cb7c530ce0546d1e7cde","evm_extra_wei_decimals":-2}})");
    ASSERT_TRUE(with.ok()) << with.error().to_string();
    EXPECT_EQ(with->evm_contract->evm_extra_wei_decimals, -2);
    // This tokenId has 31 hex digits where the one above has 32.
    EXPECT_FALSE(json::from_text<Token>(R"({"name":"U","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce05"})").ok());
}

TEST(OpenOrderReading, CloidTifAndOrderType) {
    // Wraps one order in a list and pastes extra after the last key, so extra has to start with a
    // comma.
    auto order = [](const std::string& extra) {
        return R"([{"coin":"BTC","limitPx":"1","oid":1,"origSz":"1","reduceOnly":false,"side":"A","sz":"1","timestamp":1)" +
               extra + "}]";
    };
    using Orders = std::vector<types::api::BasicOrder>;
    // The id is accepted with a capital hex digit, and below also without 0x, but not with one
    // digit fewer.
    auto r = json::from_text<Orders>(order(R"(,"orderType":"Take Profit Limit","tif":null,"cloid":"0x0000000000000000000000000000000A")"));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ((*r)[0].order_type, types::api::OrderType::TakeProfitLimit);
    EXPECT_FALSE((*r)[0].tif.has_value());
    EXPECT_TRUE((*r)[0].cloid.has_value());
    EXPECT_TRUE(json::from_text<Orders>(order(R"(,"orderType":"Limit","tif":"Gtc","cloid":"0000000000000000000000000000000a")")).ok());
    EXPECT_FALSE(json::from_text<Orders>(order(R"(,"orderType":"Limit","cloid":"0x000000000000000000000000000000a")")).ok());
    // These texts have to match exactly: Gtc reads and GTC does not, and an order type is written
    // with spaces, as in Take Profit Limit.
    EXPECT_FALSE(json::from_text<Orders>(order(R"(,"orderType":"Limit","tif":"GTC")")).ok());
    EXPECT_FALSE(json::from_text<Orders>(order(R"(,"orderType":"TakeProfitLimit")")).ok());
}

TEST(PerpMarketBuilding, AssetIndicesStayWithinTheirDex) {
    SpotTokens spot;
    spot.tokens.resize(1);
    struct Case {
        const char* name;
        std::size_t markets;
        std::optional<Dex> dex;
        std::optional<std::uint64_t> last_index;  // none when the list is refused
    };
    // In the default dex a market's index is its position, counted from 0. The builder dexes here
    // start at 100000 + 10000 times their number, so the third market of dex 1 is 110000 + 2 =
    // 110002 and its 10000th is 119999, the last before dex 2 begins at 120000.
    const Case cases[] = {
        {"default dex, three markets", 3, std::nullopt, 2},
        {"builder dex 1, three markets", 3, Dex{"b", 1, std::nullopt}, 110002},
        {"builder dex 2", 1, Dex{"c", 2, std::nullopt}, 120000},
        {"default dex, 10000 markets", 10000, std::nullopt, 9999},
        {"builder dex 1, 10000 markets", 10000, Dex{"b", 1, std::nullopt}, 119999},
        // One more would number the default dex into the spot assets (10000 + n) and a builder
        // dex into the next dex (119999 + 1 = the first market of dex 2).
        {"default dex, 10001 markets", 10001, std::nullopt, std::nullopt},
        {"builder dex 1, 10001 markets", 10001, Dex{"b", 1, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerpTokens meta;
        // The items are all equal, which is enough because the index follows from the position in
        // this list and not from the name.
        meta.universe.resize(c.markets, PerpUniverseItem{"X", 3, false, std::nullopt, 2, false, false});
        auto r = build_perp_markets(spot, meta, c.dex);
        if (c.last_index) {
            ASSERT_TRUE(r.ok()) << r.error().chain();
            ASSERT_EQ(r->size(), c.markets);
            EXPECT_EQ(r->back().asset_index, *c.last_index);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, "asset index out of range");
            // chain() has to read as the message, a colon and a space, then the context. If the
            // context is absent, find() returns npos and the comparison fails as well.
            EXPECT_EQ(r.error().chain().find("10001 markets in dex"), std::string("asset index out of range: ").size())
                << r.error().chain();
        }
    }
}

TEST(AnswerRecordArrayForms, ValuesInDeclarationOrder) {
    using types::api::BasicOrder;
    using types::api::UserBalance;
    struct Case {
        const char* name;
        std::string text;
        bool balance;       // read as UserBalance, else as BasicOrder
        std::string error;  // start of the reader's message; "" when it reads
    };
    // In the array form position alone tells the values apart. An order ends with cloid, order
    // type, tif and the reduce-only flag, so the nulls in the first order are an absent cloid and
    // tif. Too few values give a message with the count found, while a surplus one is reported as
    // trailing characters.
    const Case cases[] = {
        {"balance", R"(["USDC",0,"0.0","14.625485","0.0"])", true, ""},
        {"balance too short", R"(["USDC",0,"0.0","14.625485"])", true,
         "invalid length 4, expected struct UserBalance with 5 elements"},
        {"balance too long", R"(["USDC",0,"0.0","14.625485","0.0",1])", true, "trailing characters"},
        {"order", R"([1,"BTC","A","1","1",7,"1",null,"Limit",null,false])", false, ""},
        {"order, optionals given", R"([1,"BTC","B","1","1",7,"1","0x0000000000000000000000000000000a","Stop Limit","Alo",true])",
         false, ""},
        // An optional field must be written (as null) in the array form.
        {"order without its last values", R"([1,"BTC","A","1","1",7,"1",null,"Limit"])", false,
         "invalid length 9, expected struct BasicOrder with 11 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when the read succeeds, which lets both record types share the check below.
        std::string message;
        if (c.balance) {
            auto r = json::from_text<UserBalance>(c.text);
            if (!r) message = r.error().message;
        } else {
            auto r = json::from_text<BasicOrder>(c.text);
            if (!r) message = r.error().message;
        }
        // Success needs its own comparison: an empty expected text is a prefix of any message, so
        // the prefix test below would pass even on a failed read.
        if (c.error.empty()) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
        }
    }
}

}  // namespace
