// Order updates, basic orders and the 29 order statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/order_update.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using quandrel::hypercore::types::kOrderStatusCount;
using quandrel::hypercore::types::kOrderStatusWireNames;
using quandrel::hypercore::types::OrderStatus;
using quandrel::hypercore::types::Side;
using quandrel::hypercore::types::WsBasicOrder;
using Update = quandrel::hypercore::types::OrderUpdate<>;
using test_support::outcome;
using test_support::read_both;

namespace {

// A status is tied to its wire name by position: the index in this list, the index in the wire
// name table and the numeric value of the enum must agree. Moving an entry in one of them breaks
// the checks from that index on.
TEST(OrderStatus, AllTwentyNineWireNamesInTableOrder) {
    const char* names[] = {"open", "filled", "canceled", "triggered", "rejected", "marginCanceled",
                           "vaultWithdrawalCanceled", "openInterestCapCanceled", "selfTradeCanceled",
                           "reduceOnlyCanceled", "siblingFilledCanceled", "delistedCanceled", "liquidatedCanceled",
                           "scheduledCancel", "tickRejected", "minTradeNtlRejected", "perpMarginRejected",
                           "reduceOnlyRejected", "badAloPxRejected", "iocCancelRejected", "badTriggerPxRejected",
                           "marketOrderNoLiquidityRejected", "positionIncreaseAtOpenInterestCapRejected",
                           "positionFlipAtOpenInterestCapRejected", "tooAggressiveAtOpenInterestCapRejected",
                           "openInterestIncreaseRejected", "insufficientSpotBalanceRejected", "oracleRejected",
                           "perpMaxPositionRejected"};
    // A status added or removed without changing this list stops the build, which also keeps the
    // index in the loop below within the array.
    static_assert(std::size(names) == kOrderStatusCount);
    std::string listed;
    for (std::size_t i = 0; i < kOrderStatusCount; ++i) {
        EXPECT_EQ(kOrderStatusWireNames[i], names[i]);
        // A status may come as a bare string or as an object with the name as its single key and
        // null as its value, so "open" and {"open":null} both give index 0.
        for (const std::string& text : {"\"" + std::string(names[i]) + "\"", "{\"" + std::string(names[i]) + "\":null}"}) {
            auto r = read_both<OrderStatus>(text);
            ASSERT_TRUE(r.text.ok()) << text << ": " << outcome(r.text);
            ASSERT_TRUE(r.buffered.ok()) << text;
            EXPECT_EQ(static_cast<std::size_t>(*r.text), i);
            EXPECT_EQ(static_cast<std::size_t>(*r.buffered), i);
        }
        // Builds the list the way the decoder prints it, each name in backticks and a comma before
        // all but the first: `open`, `filled`, and so on.
        listed += (i ? ", `" : "`") + std::string(names[i]) + "`";
    }
    // Begins with the backtick that closes the unknown name, so a case gives only the text up to
    // that name: "unknown variant `Open" plus this makes the whole message.
    const std::string unknown = "`, expected one of " + listed;
    const struct {
        std::string text;
        std::string text_road;
        // An empty string means the same outcome as on the text. It is filled in where the two
        // ways differ: for 0 the text reader says just "expected value", while the buffered one
        // can name the integer it holds.
        std::string buffered;
    } bad[] = {
        {R"("Open")", "unknown variant `Open" + unknown, ""},
        {R"("cancelled")", "unknown variant `cancelled" + unknown, ""},
        {R"(" open")", "unknown variant ` open" + unknown, ""},
        {"0", "expected value", "invalid type: integer `0`, expected string or map"},
        {"28", "expected value", "invalid type: integer `28`, expected string or map"},
        {R"({"open":null,"filled":null})", "expected value", "invalid value: map, expected map with a single key"},
        {"{}", "expected value", "invalid value: map, expected map with a single key"},
        {R"({"open":{}})", "invalid type: map, expected unit", "ok"},  // buffered: an empty object serves as null
        {R"({"open":1})", "invalid type: integer `1`, expected unit", ""},
    };
    for (const auto& c : bad) {
        auto r = read_both<OrderStatus>(c.text);
        EXPECT_EQ(outcome(r.text), c.text_road) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.buffered.empty() ? c.text_road : c.buffered) << c.text;
    }
}

// The order id is larger than 32 bits can hold, so a narrower field would show up as a wrong
// value.
const std::string kOrderObject =
    R"({"coin":"BTC","side":"B","limitPx":"95000.0","sz":"0.05","oid":55030848197,"timestamp":1769916000000,)"
    R"("origSz":"0.10","cloid":"0xaabbccdd00112233aabbccdd00112233"})";
// The same order by position. The timestamp comes first here, though the object above has it
// sixth; an array has no keys, so its order is fixed.
const std::string kOrderArray =
    R"([1769916000000,"BTC","B","95000.0","0.05",55030848197,"0.10","0xaabbccdd00112233aabbccdd00112233"])";

TEST(OrderUpdateRecord, ObjectAndArrayFormsNestEitherWay) {
    // The order and the update around it choose their form independently, so all four pairings are
    // read. The second text also turns the keys around and gives the status as an object. In the
    // array form the update runs status, time, order.
    const std::string texts[] = {
        R"({"order":)" + kOrderObject + R"(,"status":"open","statusTimestamp":1769916000001})",
        R"({"statusTimestamp":1769916000001,"status":{"open":null},"order":)" + kOrderArray + "}",
        R"(["open",1769916000001,)" + kOrderObject + "]",
        R"(["open",1769916000001,)" + kOrderArray + "]",
    };
    for (const auto& text : texts) {
        auto r = read_both<Update>(text);
        for (const auto* res : {&r.text, &r.buffered}) {
            ASSERT_TRUE(res->ok()) << text << ": " << outcome(*res);
            const Update& u = res->value();
            EXPECT_EQ(u.status, OrderStatus::Open);
            // This time is one millisecond later than the order's own, so mixing up the two fields
            // would fail.
            EXPECT_EQ(u.status_timestamp, 1769916000001u);
            EXPECT_EQ(u.order.timestamp, 1769916000000u);
            EXPECT_EQ(u.order.coin, "BTC");
            EXPECT_EQ(u.order.side, Side::B);
            // The trailing zero must survive reading, so the decimal is compared as text and not
            // as a number.
            EXPECT_EQ(u.order.limit_px.to_string(), "95000.0");
            EXPECT_EQ(u.order.orig_sz.to_string(), "0.10");
            EXPECT_EQ(u.order.oid, 55030848197u);
            ASSERT_TRUE(u.order.cloid);
            EXPECT_EQ(u.order.cloid->to_string(), "0xaabbccdd00112233aabbccdd00112233");
        }
    }
}

TEST(OrderUpdateRecord, Failures) {
    // Coin and timestamp have changed places, so the first slot, which wants a number, meets
    // "BTC".
    const std::string order_first_coin =
        R"(["BTC",1769916000000,"B","95000.0","0.05",55030848197,"0.10",null])";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {order_first_coin, "invalid type: string \"BTC\", expected u64"},
        {R"([1769916000000,"BTC","B","95000.0","0.05",55030848197,"0.10"])",
         "invalid length 7, expected struct WsBasicOrder with 8 elements"},
        {R"({"timestamp":1,"coin":"BTC","side":"B","limitPx":"1","sz":"1","oid":1})", "missing field `origSz`"},
        {R"([1,"BTC","B","1","1",1,"1",null])", "ok"},
    };
    // In an array the last field cannot simply be left off: seven elements are an error, while
    // eight with null in the cloid place are read.
    for (const auto& c : cases) {
        auto r = read_both<WsBasicOrder>(c.text);
        EXPECT_EQ(outcome(r.text), c.error) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.error) << c.text;
    }
    const struct {
        std::string text;
        std::string error;
    } updates[] = {
        {R"(["open",1])", "invalid length 2, expected struct OrderUpdate with 3 elements"},
        {R"({"status":"open","order":)" + kOrderObject + "}", "missing field `statusTimestamp`"},
        {R"({"status":"open","statusTimestamp":1,"order":)" + order_first_coin + "}",
         "invalid type: string \"BTC\", expected u64"},
        {R"("open")", "invalid type: string \"open\", expected struct OrderUpdate"},
    };
    // An error inside the nested order comes out with the same text as when the order is read
    // alone, with nothing added about the update around it.
    for (const auto& c : updates) {
        auto r = read_both<Update>(c.text);
        EXPECT_EQ(outcome(r.text), c.error) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.error) << c.text;
    }
    // One update with an unknown status keeps the whole list back.
    const std::string good = R"({"order":)" + kOrderObject + R"(,"status":"filled","statusTimestamp":1})";
    // Two good updates come before the bad one, so the failure is met after part of the list has
    // already been read.
    auto list = read_both<std::vector<Update>>("[" + good + "," + good + R"(,{"order":)" + kOrderObject +
                                               R"(,"status":"expired","statusTimestamp":1}])");
    // The 28 characters reach just past the unknown name, which saves repeating the 29 expected
    // ones. The next line still compares the full messages of both ways.
    EXPECT_EQ(outcome(list.text).substr(0, 28), "unknown variant `expired`, e");
    EXPECT_EQ(outcome(list.buffered), outcome(list.text));
    // An empty array is a valid list with no updates, not an error.
    auto empty = json::from_text<std::vector<Update>>("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
