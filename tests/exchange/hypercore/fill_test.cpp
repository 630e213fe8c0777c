// Fill records and the client-order-id reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/actions/cloid_json.hpp"
#include "exchange/hypercore/types/fill.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using quandrel::hypercore::types::Cloid;
using quandrel::hypercore::types::Fill;
using quandrel::hypercore::types::Side;
using test_support::outcome;
using test_support::read_both;

namespace {

// The keys in table order, then the same fill with its keys shuffled and extra keys.
const std::string kFillInOrder =
    R"({"coin":"BTC","px":"66653.0","sz":"0.001","side":"A","time":1781528065899,"startPosition":"-0.0213",)"
    R"("dir":"Open Short","closedPnl":"0.0","hash":"0xe29f","oid":55030848197,"crossed":false,"fee":"0.009997",)"
    R"("tid":745210434703679,"cloid":"0xe8d5fd7ebbb4c3cff4d1803472a11463","feeToken":"USDC",)"
    R"("liquidation":{"liquidatedUser":"0x360878d351f05975e25f1807a27895e1e5e004fb","markPx":"66607.0","method":"market"}})";
// Differs from the first text in form as well as order: the liquidation is an array, the fee is a
// number, and the cloid is in upper case without 0x. The unknown keys twapId and builderFee must
// be passed over.
const std::string kFillShuffled =
    R"({"twapId":null,"liquidation":["0x360878d351f05975e25f1807a27895e1e5e004fb","66607.0","market"],"feeToken":"USDC",)"
    R"("cloid":"E8D5FD7EBBB4C3CFF4D1803472A11463","tid":745210434703679,"fee":0.009997,"crossed":false,)"
    R"("oid":55030848197,"hash":"0xe29f","closedPnl":"0.0","dir":"Open Short","startPosition":"-0.0213",)"
    R"("time":1781528065899,"side":"A","sz":"0.001","px":"66653.0","coin":"BTC","builderFee":"0.1"})";
// Here position alone gives the meaning, so the order must be that of the first text. The cloid is
// given as 16 byte values: 232 is e8, 213 is d5, and so on.
const std::string kFillArray =
    R"(["BTC","66653.0","0.001","A",1781528065899,"-0.0213","Open Short","0.0","0xe29f",55030848197,false,)"
    R"("0.009997",745210434703679,[232,213,253,126,187,180,195,207,244,209,128,52,114,161,20,99],"USDC",)"
    R"({"liquidatedUser":"0x360878d351f05975e25f1807a27895e1e5e004fb","markPx":"66607.0","method":"market"}])";

// Three texts read by two routes give six results. The first is kept and the others must equal it,
// which also covers the fields that are not checked by name.
TEST(FillRecord, ObjectAndArrayFormsReadTheSame) {
    Fill first;
    bool have_first = false;
    for (const auto& text : {kFillInOrder, kFillShuffled, kFillArray}) {
        auto r = read_both<Fill>(text);
        for (const auto* res : {&r.text, &r.buffered}) {
            // Has to come before value(), as a failed read has no record to look at.
            ASSERT_TRUE(res->ok()) << text << ": " << outcome(*res);
            const Fill& f = res->value();
            EXPECT_EQ(f.coin, "BTC");
            EXPECT_EQ(f.side, Side::A);
            EXPECT_EQ(f.start_position.to_string(), "-0.0213");
            EXPECT_EQ(f.fee.to_string(), "0.009997");
            EXPECT_EQ(f.oid, 55030848197u);
            EXPECT_EQ(f.tid, 745210434703679u);
            ASSERT_TRUE(f.cloid);
            EXPECT_EQ(f.cloid->to_string(), "0xe8d5fd7ebbb4c3cff4d1803472a11463");
            EXPECT_EQ(f.fee_token, "USDC");
            ASSERT_TRUE(f.liquidation);
            EXPECT_EQ(f.liquidation->method, "market");
            if (!have_first) {
                first = f;
                have_first = true;
            }
            EXPECT_EQ(f, first);
        }
    }
}

// An absent key and an explicit null both mean none for cloid and liquidation, while the other
// fields are required.
TEST(FillRecord, OptionalKeysAndFailures) {
    const std::string base =
        R"("coin":"BTC","px":"1","sz":"1","side":"B","time":1,"startPosition":"0","dir":"Open Long","closedPnl":"0",)"
        R"("hash":"h","oid":1,"crossed":true,"fee":"0","tid":1)";
    for (const std::string& text : {"{" + base + R"(,"feeToken":"USDC"})",
                                    "{" + base + R"(,"cloid":null,"feeToken":"USDC","liquidation":null})"}) {
        auto r = read_both<Fill>(text);
        ASSERT_TRUE(r.text.ok()) << outcome(r.text);
        ASSERT_TRUE(r.buffered.ok()) << outcome(r.buffered);
        EXPECT_FALSE(r.text->cloid);
        EXPECT_FALSE(r.text->liquidation);
        EXPECT_EQ(*r.text, *r.buffered);
    }
    // A zero id is a present id.
    auto zero = json::from_text<Fill>("{" + base + R"(,"feeToken":"USDC","cloid":"0x00000000000000000000000000000000"})");
    ASSERT_TRUE(zero.ok()) << outcome(zero);
    // Whether an id was given is held apart from its value, so sixteen zero bytes are not taken
    // for a missing id.
    EXPECT_TRUE(zero->cloid && zero->cloid->is_zero());

    // Cuts just after the comma that ends the coin entry, so the rest starts at "px" and is still
    // a valid list of keys.
    std::string without_coin = base.substr(base.find(",\"px\"") + 1);
    // Drops the last element, the liquidation object, and closes the array again. An object may
    // omit that key, but an array needs 16 elements, with null where there is no value, as the
    // next text has for cloid and liquidation.
    std::string array15 = kFillArray.substr(0, kFillArray.rfind(",{")) + "]";
    std::string array16_nulls =
        R"(["BTC","1","1","B",1,"0","Open Long","0","h",1,true,"0",1,null,"USDC",null])";
    // Both routes must give the same message, so one error column is enough. A wrong type is
    // reported as soon as its value is read, which is why the short objects with a bad time or
    // crossed do not complain of missing fields. A repeated key is refused even when both values
    // are null, so having seen a key cannot be judged from its value being set.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{" + base + "}", "missing field `feeToken`"},
        {"{" + without_coin + "}", "missing field `coin`"},
        {array15, "invalid length 15, expected struct Fill with 16 elements"},
        {array16_nulls, "ok"},
        {"{" + base + R"(,"feeToken":"USDC","crossed":true})", "duplicate field `crossed`"},
        {"{" + base + R"(,"feeToken":"USDC","cloid":null,"cloid":null})", "duplicate field `cloid`"},
        {R"({"coin":"BTC","px":"1","sz":"1","side":"B","time":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"coin":"BTC","px":"1","sz":"1","side":"B","time":"1"})", "invalid type: string \"1\", expected u64"},
        {R"({"coin":"BTC","px":"1","sz":"1","side":"B","time":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"crossed":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"[]", "invalid length 0, expected struct Fill with 16 elements"},
        {"7", "invalid type: integer `7`, expected struct Fill"},
    };
    for (const auto& c : cases) {
        auto r = read_both<Fill>(c.text);
        EXPECT_EQ(outcome(r.text), c.error) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.error) << c.text;
    }
    auto list = read_both<std::vector<Fill>>("[]");
    ASSERT_TRUE(list.text.ok());
    EXPECT_TRUE(list.text->empty());
    // One bad element fails the whole list, and the message is that of the element, with no index.
    auto bad_list = read_both<std::vector<Fill>>("[" + kFillInOrder + ",{" + base + "}]");
    EXPECT_EQ(outcome(bad_list.text), "missing field `feeToken`");
    EXPECT_EQ(outcome(bad_list.buffered), "missing field `feeToken`");
}

// Accepts 32 hex digits in either case, with or without 0x, or an array of 16 byte values.
TEST(CloidReading, TextsAndByteArrays) {
    const std::string digits = "e8d5fd7ebbb4c3cff4d1803472a11463";
    std::string upper = digits;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A prefix of 0X is not stripped, so that text counts as 34 characters and has the wrong
    // length. An odd count is reported ahead of a wrong length: 31 digits are odd, 30 are too few.
    // Positions are counted after the prefix, so the g is at 3 with and without 0x. Length is in
    // bytes: 31 digits and a two-byte letter make 33, which is odd, while 30 and that letter make
    // 32 and fail at position 30. The byte c3 found there is shown as the character U+00C3, itself
    // two bytes in UTF-8.
    const struct {
        std::string json;
        std::string outcome;
    } cases[] = {
        {"\"0x" + digits + "\"", "ok"},
        {"\"" + digits + "\"", "ok"},
        {"\"0x" + upper + "\"", "ok"},
        {"\"" + upper + "\"", "ok"},
        {"[232,213,253,126,187,180,195,207,244,209,128,52,114,161,20,99]", "ok"},
        {"\"0X" + digits + "\"", "invalid string length"},
        {"\"0x" + digits.substr(1) + "\"", "odd number of digits"},
        {"\"0x" + digits.substr(2) + "\"", "invalid string length"},
        {"\"\"", "invalid string length"},
        {"\"e8dg" + digits.substr(4) + "\"", "invalid character 'g' at position 3"},
        {"\"0xe8dg" + digits.substr(4) + "\"", "invalid character 'g' at position 3"},
        {"\"e8d5fd7ebbb4c3cff4d1803472a1146\xc3\xa9\"", "odd number of digits"},
        {"\"e8d5fd7ebbb4c3cff4d1803472a114\xc3\xa9\"", "invalid character '\xc3\x83' at position 30"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", "invalid length 15, expected an array of length 16"},
        {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256]", "invalid value: integer `256`, expected u8"},
        {"12", "invalid type: integer `12`, expected a 16-byte id as 32 hex digits or 16 byte values"},
        {"true", "invalid type: boolean `true`, expected a 16-byte id as 32 hex digits or 16 byte values"},
        {"{}", "invalid type: map, expected a 16-byte id as 32 hex digits or 16 byte values"},
    };
    for (const auto& c : cases) {
        auto r = read_both<Cloid>(c.json);
        EXPECT_EQ(outcome(r.text), c.outcome) << c.json;
        EXPECT_EQ(outcome(r.buffered), c.outcome) << c.json;
        if (r.text.ok()) {
            // Whatever the accepted form, the id prints as 0x and lower-case digits.
            EXPECT_EQ(r.text->to_string(), "0x" + digits) << c.json;
        }
    }
    // Kept out of the table because the routes differ: direct reading takes 16 values and then
    // meets more text, while the buffered one knows that there are 17.
    auto r = read_both<Cloid>("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]");
    EXPECT_EQ(outcome(r.text), "trailing characters");
    EXPECT_EQ(outcome(r.buffered), "invalid length 17, expected 16 elements in sequence");
}

}  // namespace
