// Published exchange REST answers and requests (the API documentation's examples and answers
// recorded from the live exchange), each read as its record or refused as the readers require.
// Arrays the source shortened ("... N more") are cut at the last whole element.
#include "exchange/hypercore/perp_market.hpp"
#include "exchange/hypercore/perp_meta.hpp"
#include "exchange/hypercore/spot_meta.hpp"
#include "exchange/hypercore/types/api/basic_order.hpp"
#include "exchange/hypercore/types/api/info_request.hpp"
#include "exchange/hypercore/types/api/order_response.hpp"
#include "exchange/hypercore/types/api/user_balance.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "exchange/hypercore/types/clearinghouse_state.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace quandrel;
using namespace quandrel::hypercore;
namespace api = types::api;

// ----- answers ---------------------------------------------------------------------------------

const char* const kDocMeta =
    R"({"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},{"name":"ETH","szDecimals":4,"maxLeverage":50},)"
    R"({"name":"HPOS","szDecimals":0,"maxLeverage":3,"onlyIsolated":true},)"
    R"({"name":"LOOM","szDecimals":1,"maxLeverage":3,"isDelisted":true,"marginMode":"strictIsolated","onlyIsolated":true}],)"
    R"("marginTables":[[50,{"description":"","marginTiers":[{"lowerBound":"0.0","maxLeverage":50}]}],)"
    R"([51,{"description":"tiered 10x","marginTiers":[{"lowerBound":"0.0","maxLeverage":10},{"lowerBound":"3000000.0","maxLeverage":5}]}]]})";

// Members stand in alphabetical order here, so `maxLeverage` comes before `name`, unlike in the
// documented text. This answer has no `marginTables` either, yet the case below expects the error
// to name `collateralToken`, so the reported member must not change when the record's required
// fields do.
const char* const kRecordedMeta =
    R"({"universe":[{"maxLeverage":50,"name":"BTC","szDecimals":5},{"maxLeverage":50,"name":"ETH","szDecimals":4},)"
    R"({"maxLeverage":50,"name":"ATOM","szDecimals":2}]})";

// The figures agree with each other, which helps when editing them. The isolated position has
// value 100.02765 plus rawUsd -95.059824, which gives marginUsed 4.967826. That margin is also the
// gap between the account values of the whole and the cross summary: 13109.482328 - 13104.514502.
const char* const kDocClearinghouseState =
    R"({"assetPositions":[{"position":{"coin":"ETH","cumFunding":{"allTime":"514.085417","sinceChange":"0.0","sinceOpen":"0.0"},)"
    R"("entryPx":"2986.3","leverage":{"rawUsd":"-95.059824","type":"isolated","value":20},"liquidationPx":"2866.26936529",)"
    R"("marginUsed":"4.967826","maxLeverage":50,"positionValue":"100.02765","returnOnEquity":"-0.0026789","szi":"0.0335",)"
    R"("unrealizedPnl":"-0.0134"},"type":"oneWay"}],"crossMaintenanceMarginUsed":"0.0",)"
    R"("crossMarginSummary":{"accountValue":"13104.514502","totalMarginUsed":"0.0","totalNtlPos":"0.0","totalRawUsd":"13104.514502"},)"
    R"("marginSummary":{"accountValue":"13109.482328","totalMarginUsed":"4.967826","totalNtlPos":"100.02765","totalRawUsd":"13009.454678"},)"
    R"("time":1708622398623,"withdrawable":"13104.514502"})";

// Recorded in 2023: the positions carry no "maxLeverage" and "cumFunding" yet, the state no
// "crossMaintenanceMarginUsed" and "time".
const char* const kRecordedUserState =
    R"({"assetPositions":[{"position":{"coin":"BTC","entryPx":"26951.0","leverage":{"type":"cross","value":20},)"
    R"("liquidationPx":"173198.69592357","marginUsed":"10.582271","maxTradeSzs":["0.76534","0.74964"],)"
    R"("positionValue":"211.64542","returnOnEquity":"-0.00756643","szi":"-0.00785","unrealizedPnl":"-0.08007"},"type":"oneWay"},)"
    R"({"position":{"coin":"ETH","entryPx":"1705.82","leverage":{"type":"cross","value":20},"liquidationPx":null,)"
    R"("marginUsed":"11.383755","maxTradeSzs":["11.8423","12.1091"],"positionValue":"227.675114","returnOnEquity":"0.01042942",)"
    R"("szi":"0.1334","unrealizedPnl":"0.118726"},"type":"oneWay"}],)"
    R"("crossMarginSummary":{"accountValue":"1182.312496","totalMarginUsed":"171.740766","totalNtlPos":"3434.815334","totalRawUsd":"86.549602"},)"
    R"("marginSummary":{"accountValue":"1182.312496","totalMarginUsed":"171.740766","totalNtlPos":"3434.815334","totalRawUsd":"86.549602"},)"
    R"("withdrawable":"1010.57173"})";

// The leading null holds position 0, the default dex, so "test" has position 1. An entry's
// position matters later because asset ids are built from it, hence the list is read as optionals
// rather than with the null dropped. Addresses such as `oracleUpdater` may be null too.
const char* const kDocPerpDexs =
    R"([null,{"name":"test","fullName":"test dex","deployer":"0x5e89b26d8d66da9888c835c9bfcc2aa51813e152","oracleUpdater":null,)"
    R"("feeRecipient":null,"assetToStreamingOiCap":[["COIN1","100000.0"],["COIN2","200000.0"]],)"
    R"("assetToFundingMultiplier":[["COIN1","1.0"],["COIN2","2.0"]]}])";

// This order has neither `tif` nor `children`, while the recorded answer below has both. Since
// both texts must read as the same record, those two members have to stay optional.
const char* const kDocFrontendOpenOrders =
    R"([{"coin":"BTC","isPositionTpsl":false,"isTrigger":false,"limitPx":"29792.0","oid":91490942,"orderType":"Limit",)"
    R"("origSz":"5.0","reduceOnly":false,"side":"A","sz":"5.0","timestamp":1681247412573,"triggerCondition":"N/A","triggerPx":"0.0"}])";

// Two trigger orders come first, then the resting limit order whose `children` repeats the stop
// order 3184595906. The child therefore appears twice in the text, once at the top level and once
// nested. The trigger orders give `tif` as null, which must read like an absent one.
const char* const kRecordedFrontendOpenOrders =
    R"([{"children":[],"coin":"INJ","isPositionTpsl":false,"isTrigger":true,"limitPx":"9.2037","oid":3184595907,)"
    R"("orderType":"Take Profit Market","origSz":"12.5","reduceOnly":true,"side":"A","sz":"12.5","tif":null,)"
    R"("timestamp":1700126022555,"triggerCondition":"Price above 10.004","triggerPx":"10.004"},)"
    R"({"children":[],"coin":"INJ","isPositionTpsl":false,"isTrigger":true,"limitPx":"9.1954","oid":3184595906,)"
    R"("orderType":"Stop Market","origSz":"12.5","reduceOnly":true,"side":"A","sz":"12.5","tif":null,)"
    R"("timestamp":1700126022555,"triggerCondition":"Price below 9.995","triggerPx":"9.995"},)"
    R"({"children":[{"children":[],"coin":"INJ","isPositionTpsl":false,"isTrigger":true,"limitPx":"9.1954","oid":3184595906,)"
    R"("orderType":"Stop Market","origSz":"12.5","reduceOnly":true,"side":"A","sz":"12.5","tif":null,"timestamp":1700126022555,)"
    R"("triggerCondition":"Price below 9.995","triggerPx":"9.995"}],)"
    R"("coin":"INJ","isPositionTpsl":false,"isTrigger":false,"limitPx":"10.0","oid":3184595905,"orderType":"Limit",)"
    R"("origSz":"12.5","reduceOnly":false,"side":"B","sz":"12.5","tif":"Gtc","timestamp":1700126022555,)"
    R"("triggerCondition":"N/A","triggerPx":"0.0"}])";

// Times are in milliseconds and the closing time `T` is inclusive: 1681923600000 + 15 * 60000 - 1
// = 1681924499999. The keys `t` and `T` differ only in case, so member names have to be matched
// exactly.
const char* const kDocCandles =
    R"([{"T":1681924499999,"c":"29258.0","h":"29309.0","i":"15m","l":"29250.0","n":189,"o":"29295.0","s":"BTC","t":1681923600000,"v":"0.98639"}])";

// Three consecutive hours: each later `t` is one millisecond after the `T` before it, for example
// 1684702799999 and then 1684702800000. The small prices need six decimals, while the volumes run
// to hundreds of millions.
const char* const kRecordedCandles =
    R"([{"T":1684702799999,"c":"0.001604","h":"0.001616","i":"1h","l":"0.001601","n":709,"o":"0.001601","s":"kPEPE","t":1684699200000,"v":"520665683.0"},)"
    R"({"T":1684706399999,"c":"0.001591","h":"0.001603","i":"1h","l":"0.001584","n":802,"o":"0.001603","s":"kPEPE","t":1684702800000,"v":"682593287.0"},)"
    R"({"T":1684709999999,"c":"0.001605","h":"0.001609","i":"1h","l":"0.001591","n":424,"o":"0.001591","s":"kPEPE","t":1684706400000,"v":"316205596.0"}])";

// The documentation's spot metadata as printed: not strict JSON (a missing colon, trailing commas).
const char* const kDocSpotMetaAsPrinted = R"({
    "tokens": [
        {
            "name": "USDC",
            "szDecimals": 8,
            "weiDecimals" 8,
            "index": 0,
            "tokenId": "0x6d1e7cde53ba9467b783cb7c530ce054",
            "isCanonical": true,
            "evmContract":null,
            "fullName":null
        },
    ],
    "universe": []
})";

// The same answer with the colon and commas repaired.
const char* const kDocSpotMetaRepaired =
    R"({"tokens":[{"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054","isCanonical":true,"evmContract":null,"fullName":null},)"
    R"({"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb593aeffbeb02f85e0308e9956a90","isCanonical":true,"evmContract":null,"fullName":null},)"
    R"({"name":"HFUN","szDecimals":2,"weiDecimals":8,"index":2,"tokenId":"0xbaf265ef389da684513d98d68edf4eae","isCanonical":false,"evmContract":null,"fullName":null}],)"
    R"("universe":[{"name":"PURR/USDC","tokens":[1,0],"index":0,"isCanonical":true},{"tokens":[2,0],"name":"@1","index":1,"isCanonical":false}]})";

// Amounts are strings both with and without a fraction, "0.0" beside "0" and "2000", so the
// decimal reader must take either form.
const char* const kDocSpotBalances =
    R"({"balances":[{"coin":"USDC","token":0,"hold":"0.0","total":"14.625485","entryNtl":"0.0"},)"
    R"({"coin":"PURR","token":1,"hold":"0","total":"2000","entryNtl":"1234.56"}]})";

// One row of the answer table. The text is owned, so string constants and inline literals can
// stand side by side, and the reader is type-erased so that rows for unrelated records fit in one
// array.
struct AnswerCase {
    const char* name;
    std::string text;
    std::function<json::Result<bool>(std::string_view)> read;  // whether the record reads
    std::string error;                                          // the reader's message; "" when it reads
};

// Turns a record type into a plain pass-or-fail reader: `as<PerpTokens>()` parses the text as
// PerpTokens and keeps only whether that worked. The values themselves are checked in the next
// test.
template <class T>
std::function<json::Result<bool>(std::string_view)> as() {
    return [](std::string_view text) -> json::Result<bool> {
        auto r = json::from_text<T>(text);
        // The error is handed on as it came, so the table compares the parser's own message and
        // can print its full text on failure.
        if (!r) return r.error();
        return true;
    };
}

TEST(RestExamples, PublishedAnswersReadOrFailAsTheirRecords) {
    // Rows with an empty last column must read; the others must fail with the given message. An
    // answer of status "err", or an order status holding an error, still counts as reading,
    // because the refusal is part of the record and not a parse failure.
    const AnswerCase cases[] = {
        {"doc meta, no collateralToken", kDocMeta, as<PerpTokens>(), "missing field `collateralToken`"},
        {"recorded meta, no collateralToken", kRecordedMeta, as<PerpTokens>(), "missing field `collateralToken`"},
        {"doc clearinghouseState", kDocClearinghouseState, as<types::ClearinghouseState>(), ""},
        {"recorded 2023 user state", kRecordedUserState, as<types::ClearinghouseState>(), "missing field `maxLeverage`"},
        {"doc perpDexs", kDocPerpDexs, as<std::vector<std::optional<PerpDex>>>(), ""},
        {"doc frontendOpenOrders", kDocFrontendOpenOrders, as<std::vector<api::BasicOrder>>(), ""},
        {"recorded frontendOpenOrders", kRecordedFrontendOpenOrders, as<std::vector<api::BasicOrder>>(), ""},
        {"doc candles", kDocCandles, as<std::vector<types::Candle>>(), ""},
        {"recorded candles", kRecordedCandles, as<std::vector<types::Candle>>(), ""},
        {"doc spotMeta as printed", kDocSpotMetaAsPrinted, as<SpotTokens>(), "expected `:`"},
        {"doc spotMeta repaired", kDocSpotMetaRepaired, as<SpotTokens>(), ""},
        {"doc spot balances", kDocSpotBalances, as<api::Balances>(), ""},
        // Answers of "/exchange".
        {"order resting", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77738308}}]}}})",
         as<api::Response>(), ""},
        {"order error", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"error":"Order must have minimum value of $10."}]}}})",
         as<api::Response>(), ""},
        {"order filled", R"({"status":"ok","response":{"type":"order","data":{"statuses":[{"filled":{"totalSz":"0.02","avgPx":"1891.4","oid":77747314}}]}}})",
         as<api::Response>(), ""},
        {"cancel success", R"({"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}})", as<api::Response>(), ""},
        {"cancel error", R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed, already canceled, or filled."}]}}})",
         as<api::Response>(), ""},
        {"default", R"({"status":"ok","response":{"type":"default"}})", as<api::Response>(), ""},
        {"unknown agent", R"({"status":"err","response":"L1 error: User or API Wallet 0x0000000000000000000000000000000000000001 does not exist."})",
         as<api::Response>(), ""},
    };
    for (const AnswerCase& c : cases) {
        // Adds the row's name to failures inside this pass, as the assertions below are shared by
        // all rows.
        SCOPED_TRACE(c.name);
        auto r = c.read(c.text);
        // An empty `error` decides the expectation, so a row expected to fail must give at least
        // the start of its message; left empty, it would demand success.
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().to_string();
        } else {
            // Stops the whole test if the text was read after all, because the next line asks for
            // an error that would not be there. Rows after it are then not run.
            ASSERT_FALSE(r.ok());
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: "expected `:`" passes for a longer message that begins so, and a match further
            // in gives a nonzero result.
            EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().to_string();
        }
    }
}

TEST(RestExamples, PublishedAnswersCarryTheirValues) {
    auto state = json::from_text<types::ClearinghouseState>(kDocClearinghouseState);
    // The reference below points into the parsed state, so success has to be settled before it is
    // taken, and `state` must outlive `p`.
    ASSERT_TRUE(state.ok());
    // `at(0)` throws on an empty list, which turns a lost position into a test failure instead of
    // an invalid read.
    const auto& p = state->asset_positions.at(0).position;
    EXPECT_EQ(p.szi, *Decimal::parse("0.0335"));
    EXPECT_EQ(p.leverage.type, types::LeverageType::Isolated);
    EXPECT_EQ(p.leverage.value, 20u);
    EXPECT_EQ(p.liquidation_px, Decimal::parse("2866.26936529").value());
    // Equal to the cross account value in the text and not to the larger overall one, so a mix-up
    // of the two summaries would not go unnoticed when this constant is edited.
    EXPECT_EQ(state->withdrawable, *Decimal::parse("13104.514502"));

    auto orders = json::from_text<std::vector<api::BasicOrder>>(kRecordedFrontendOpenOrders);
    ASSERT_TRUE(orders.ok());
    // Three and not four: the stop order nested in `children` is not lifted into the list. The
    // size is asserted first because the lines below index without a bounds check.
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[0].order_type, api::OrderType::TakeProfitMarket);
    EXPECT_EQ((*orders)[1].order_type, api::OrderType::StopMarket);
    EXPECT_TRUE((*orders)[1].reduce_only);
    // Only the third order names a time in force; the two trigger orders before it carry null.
    EXPECT_EQ((*orders)[2].tif, types::TimeInForce::Gtc);
    EXPECT_EQ((*orders)[2].side, types::Side::B);
    // This id is above 2147483647, the largest signed 32-bit value, so a narrower signed field
    // would not hold it. The `u` suffix keeps the comparison unsigned.
    EXPECT_EQ((*orders)[2].oid, 3184595905u);

    auto candles = json::from_text<std::vector<types::Candle>>(kRecordedCandles);
    ASSERT_TRUE(candles.ok());
    EXPECT_EQ(candles->at(0).i, "1h");
    // The text says "520665683.0"; equality is by value, so the trailing zero must make no
    // difference.
    EXPECT_EQ(candles->at(0).v, *Decimal::parse("520665683"));
    EXPECT_EQ(candles->at(2).c, *Decimal::parse("0.001605"));

    // The documentation's metadata with a collateral token: markets of the default dex and of
    // the builder dex "test" at position 1 of the perpDexs answer.
    std::string meta(kDocMeta);
    // Inserts before the last character, the closing brace, so the text ends in
    // `]],"collateralToken":0}`. This works only while kDocMeta ends in that brace with nothing
    // after it. The 0 is the index of USDC in the repaired spot metadata.
    meta.insert(meta.size() - 1, R"(,"collateralToken":0)");
    auto perp = json::from_text<PerpTokens>(meta);
    auto spot = json::from_text<SpotTokens>(kDocSpotMetaRepaired);
    auto dex_entries = json::from_text<std::vector<std::optional<PerpDex>>>(kDocPerpDexs);
    // The three results are dereferenced from here on, so one failed parse must end the test now.
    ASSERT_TRUE(perp.ok() && spot.ok() && dex_entries.ok());
    // The null of the default dex is left out, but "test" keeps its position from the answer: one
    // element remains and its index is 1, not 0.
    auto dexes = dexes_from(*dex_entries);
    ASSERT_EQ(dexes.size(), 1u);
    // The parentheses are needed because braces do not shield commas from the preprocessor, which
    // would otherwise split the `Dex` into several macro arguments.
    EXPECT_EQ(dexes[0], (Dex{"test", 1, std::nullopt}));
    auto main = build_perp_markets(*spot, *perp, std::nullopt);
    // The same metadata goes in for both dexes, so any difference in the asset ids comes from the
    // dex argument alone.
    auto builder = build_perp_markets(*spot, *perp, dexes[0]);
    ASSERT_TRUE(main.ok() && builder.ok());
    const std::uint64_t main_ids[] = {0, 1, 2, 3};
    // A builder dex at position 1 starts at 100000 + 1 * 10000 = 110000, and the place in the
    // universe is added to that: LOOM, at place 3, gets 110003. The default dex uses the bare
    // place.
    const std::uint64_t builder_ids[] = {110000, 110001, 110002, 110003};
    // Price decimals are 6 minus `szDecimals`: BTC 6 - 5 = 1, ETH 6 - 4 = 2, HPOS 6 - 0 = 6, LOOM
    // 6 - 1 = 5.
    const std::int64_t px[] = {1, 2, 6, 5};
    // Covers the four universe entries, including the delisted LOOM. A delisted entry keeps its
    // market, since dropping one would shift the ids of those behind it.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*main)[i].asset_index, main_ids[i]);
        EXPECT_EQ((*builder)[i].asset_index, builder_ids[i]);
        EXPECT_EQ((*main)[i].px_decimals, px[i]);
    }
    // LOOM carries both `marginMode` and `onlyIsolated`; the more specific "strictIsolated" has to
    // win.
    EXPECT_EQ((*main)[3].margin_mode, MarginMode::StrictIsolated);
    // Shows the join of the two answers: the perp metadata holds only the number 0, and the name
    // is found through the spot token list.
    EXPECT_EQ((*main)[0].collateral.name, "USDC");
}

// ----- requests --------------------------------------------------------------------------------

TEST(RestExamples, PublishedRequestsAreWrittenAlike) {
    // Dereferenced without a check, which relies on the literal being a well-formed address of 40
    // hex digits.
    const auto user = *eth::Address::from_hex("0x5e9ee1089755c3435139848e47e6635505d5a13a");
    const auto zero = *eth::Address::from_hex("0x0000000000000000000000000000000000000000");
    struct Case {
        api::InfoRequest request;
        std::string json;
    };
    // A member without a value is left out, while an empty one is written: `Meta{}` has no "dex",
    // but `Meta{std::string()}` gives "dex":"". Addresses come out in lower case even when given
    // in mixed case, as the frontendOpenOrders row shows.
    const Case cases[] = {
        {{api::info::Meta{}}, R"({"type":"meta"})"},
        {{api::info::Meta{std::string()}}, R"({"type":"meta","dex":""})"},
        {{api::info::SpotMeta{}}, R"({"type":"spotMeta"})"},
        {{api::info::PerpDexs{}}, R"({"type":"perpDexs"})"},
        {{api::info::ClearinghouseState{zero, std::nullopt}},
         R"({"type":"clearinghouseState","user":"0x0000000000000000000000000000000000000000"})"},
        {{api::info::ClearinghouseState{user, std::nullopt}},
         R"({"type":"clearinghouseState","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"})"},
        {{api::info::FrontendOpenOrders{*eth::Address::from_hex("0xCB331197E84f135AB9Ed6FB51Cd9757c0bd29d0D"), std::nullopt}},
         R"({"type":"frontendOpenOrders","user":"0xcb331197e84f135ab9ed6fb51cd9757c0bd29d0d"})"},
        {{api::info::SpotClearinghouseState{user}},
         R"({"type":"spotClearinghouseState","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a"})"},
        {{api::info::CandleSnapshot{{"BTC", types::CandleInterval::FifteenMinutes, 1681923600000, 1681924499999}}},
         R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"15m","startTime":1681923600000,"endTime":1681924499999}})"},
        {{api::info::CandleSnapshot{{"kPEPE", types::CandleInterval::OneHour, 1684702007000, 1684784807000}}},
         R"({"type":"candleSnapshot","req":{"coin":"kPEPE","interval":"1h","startTime":1684702007000,"endTime":1684784807000}})"},
        {{api::info::FundingHistory{"BTC", 1681923833000, 1684811870000}},
         R"({"type":"fundingHistory","coin":"BTC","startTime":1681923833000,"endTime":1684811870000})"},
        {{api::info::OrderStatus{user, std::uint64_t{91490942}}},
         R"({"type":"orderStatus","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","oid":91490942})"},
        {{api::info::UserFillsByTime{user, 1681222254710, std::nullopt}},
         R"({"type":"userFillsByTime","user":"0x5e9ee1089755c3435139848e47e6635505d5a13a","startTime":1681222254710})"},
    };
    // Compares text and not parsed JSON, so member order and the absence of spaces are part of
    // what is fixed here.
    for (const Case& c : cases) EXPECT_EQ(c.request.to_json(), c.json);
}

}  // namespace
