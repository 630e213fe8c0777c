// Trade and liquidation records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/trade.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using quandrel::hypercore::types::Liquidation;
using quandrel::hypercore::types::Side;
using quandrel::hypercore::types::Trade;
using test_support::outcome;
using test_support::read_both;

namespace {

// Addresses are read without regard to letter case and printed in lowercase, so the buyer, which
// has digits only, can be compared with to_hex directly. The seller ends in uppercase AB and is
// checked by its last byte instead.
constexpr const char* kBuyer = "0x0000000000000000000000000000000000000001";
constexpr const char* kSeller = "0x00000000000000000000000000000000000000AB";

// One trade is written three ways that must read alike: an object, the same object with its keys
// reversed, and an array whose position gives each field its meaning. The second text also holds a
// nested unknown key, which has to be skipped whole, and gives px and sz as JSON numbers where the
// others use strings.
TEST(TradeRecord, ObjectFormInAnyOrderWithUnknownKeys) {
    const std::string users = std::string(R"(["0x0000000000000000000000000000000000000001",")") + kSeller + "\"]";
    const std::string texts[] = {
        R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","time":1781528065899,"hash":"0xe2","tid":745210434703679,"users":)" +
            users + "}",
        R"({"users":)" + users +
            R"(,"tid":745210434703679,"extra":{"deep":[1,2,{"x":null}]},"hash":"0xe2","time":1781528065899,"sz":0.001,"px":101.5,"side":"B","coin":"BTC","liquidation":null})",
        R"(["BTC","B","101.5","0.001",1781528065899,"0xe2",745210434703679,)" + users + ",null]",
    };
    for (const auto& text : texts) {
        auto r = read_both<Trade>(text);
        // Both results face the same checks, so a difference between the text and the buffered
        // road shows up here. The ASSERT leaves the test on a failed read, before value() is
        // called on a result that holds none.
        for (const auto* res : {&r.text, &r.buffered}) {
            ASSERT_TRUE(res->ok()) << text << ": " << outcome(*res);
            const Trade& t = res->value();
            EXPECT_EQ(t.coin, "BTC");
            EXPECT_EQ(t.side, Side::B);
            EXPECT_EQ(t.px.to_string(), "101.5");
            EXPECT_EQ(t.sz.to_string(), "0.001");
            EXPECT_EQ(t.time, 1781528065899u);
            EXPECT_EQ(t.hash, "0xe2");
            EXPECT_EQ(t.tid, 745210434703679u);
            EXPECT_EQ(t.users[0].to_hex(), kBuyer);
            // Index 19 is the last of the address's 20 bytes, so the text's final AB must arrive
            // as 0xab.
            EXPECT_EQ(t.users[1].bytes()[19], 0xab);
            // The three texts reach the empty state by different ways: no key, a key with null,
            // and null as the ninth array element.
            EXPECT_FALSE(t.liquidation);
        }
    }
}

// An absent users pair becomes two zero addresses and an absent liquidation an empty optional;
// neither is an error.
TEST(TradeRecord, DefaultsAndLiquidation) {
    auto plain = json::from_text<Trade>(R"({"coin":"HYPE","side":"A","px":"1","sz":"2","time":1,"hash":"h","tid":2})");
    ASSERT_TRUE(plain.ok()) << outcome(plain);
    EXPECT_TRUE(plain->users[0].is_zero());
    EXPECT_TRUE(plain->users[1].is_zero());
    EXPECT_FALSE(plain->liquidation);

    // Seven values: users takes its default; liquidation would be next (see the failures table).
    auto liq = read_both<Trade>(
        R"({"coin":"HYPE","side":"A","px":"1","sz":"2","time":1,"hash":"h","tid":2,
            "liquidation":{"method":"market","markPx":"66607.0","liquidatedUser":"0x3608"}})");
    for (const auto* res : {&liq.text, &liq.buffered}) {
        ASSERT_TRUE(res->ok()) << outcome(*res);
        ASSERT_TRUE(res->value().liquidation);
        // The record's own order is user, mark price, method, while the text above puts method
        // first, so this also shows that object keys are matched by name. The short "0x3608" comes
        // back as it was written: this field is plain text and is not held to 20 bytes as the
        // users are.
        EXPECT_EQ(*res->value().liquidation, (Liquidation{"0x3608", *quandrel::Decimal::parse("66607.0"), "market"}));
    }
    // The array form depends on position, so it must follow the record's order. The price is a
    // bare number here and still keeps its digits, 66607.5.
    auto as_array = json::from_text<Liquidation>(R"(["0x3608", 66607.5, "backstop"])");
    ASSERT_TRUE(as_array.ok()) << outcome(as_array);
    EXPECT_EQ(as_array->mark_px.to_string(), "66607.5");
}

TEST(TradeRecord, Failures) {
    // Holds each required field but tid and has no braces, so a row can add tid once, twice or not
    // at all and then close the object.
    const std::string base = R"("coin":"BTC","side":"B","px":"1","sz":"1","time":1,"hash":"h")";
    // Keys are matched with case, so "Coin" is unknown and coin counts as missing. With several
    // fields missing, the first in record order is named: without coin and hash the error says
    // coin. In arrays the number is the position that could not be filled. Seven values give 8,
    // because users takes its default and liquidation is then lacking; eight values give 8 as
    // well; five give 5, because hash has no default.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{" + base + R"(,"tid":1,"tid":1})", "duplicate field `tid`"},
        {R"({"Coin":"BTC","side":"B","px":"1","sz":"1","time":1,"hash":"h","tid":1})", "missing field `coin`"},
        {R"({"side":"B","px":"1","sz":"1","time":1,"tid":1})", "missing field `coin`"},
        {"{" + base + "}", "missing field `tid`"},
        {R"({"coin":"BTC","side":"S","px":"1","sz":"1","time":1,"hash":"h","tid":1})",
         "unknown variant `S`, expected `B` or `A`"},
        {R"({"coin":"BTC","side":"B","px":"abc","sz":"1","time":1,"hash":"h","tid":1})",
         "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
        {R"({"coin":"BTC","side":"B","px":null,"sz":"1","time":1,"hash":"h","tid":1})",
         "invalid type: null, expected a Decimal type representing a fixed-point number"},
        {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":"1","hash":"h","tid":1})",
         "invalid type: string \"1\", expected u64"},
        {R"({"coin":"BTC","side":"B","px":"1","sz":"1","time":-1,"hash":"h","tid":1})",
         "invalid value: integer `-1`, expected u64"},
        {"{" + base + R"(,"tid":1,"users":["0x0000000000000000000000000000000000000001"]})",
         "invalid length 1, expected an array of length 2"},
        {"{" + base + R"(,"tid":1,"users":"x"})", "invalid type: string \"x\", expected an array of length 2"},
        {"{" + base + R"(,"tid":1,"liquidation":{"liquidatedUser":"u","markPx":"1"}})", "missing field `method`"},
        {R"(["BTC","B","1","1",1,"h",1,["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"]])",
         "invalid length 8, expected struct Trade with 9 elements"},
        {R"(["BTC","B","1","1",1,"h",1])", "invalid length 8, expected struct Trade with 9 elements"},
        {R"(["BTC","B","1","1",1])", "invalid length 5, expected struct Trade with 9 elements"},
        {R"("BTC")", "invalid type: string \"BTC\", expected struct Trade"},
    };
    // The full message is compared on both roads, so a change of wording in the reader breaks
    // these rows even when the same inputs are still refused.
    for (const auto& c : cases) {
        auto r = read_both<Trade>(c.text);
        EXPECT_EQ(outcome(r.text), c.error) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.error) << c.text;
    }
    // An over-long users array or record array: the reader's own wording on each road.
    const std::string three_users = "{" + base +
        R"(,"tid":1,"users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002","0x0000000000000000000000000000000000000003"]})";
    // This case stays out of the table because the roads differ. Reading text, the reader has its
    // two addresses and then meets a third where the array should close; the buffered road can
    // report the whole length, 3.
    auto r = read_both<Trade>(three_users);
    EXPECT_EQ(outcome(r.text), "trailing characters");
    EXPECT_EQ(outcome(r.buffered), "invalid length 3, expected 2 elements in sequence");
}

// The reader learns the order in which a sender writes the keys, to try the likely next key
// first; what it learnt never changes what a key means. The same texts are read again after
// records in other orders, including keys written with escapes, unknown keys and a repeated key
// where the learnt order expects another.
TEST(TradeRecord, KeyOrderOfTheSenderNeverChangesTheRecord) {
    const std::string users = R"("users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000002"])";
    const struct {
        std::string text;
        const char* outcome;
    } cases[] = {
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","time":1781528065899,"tid":7,)" + users + "}",
         "ok"},
        {R"({"tid":7,"time":1781528065899,"hash":"0xe2",)" + users + R"(,"sz":"0.001","px":"101.5","side":"B","coin":"BTC"})",
         "ok"},
        {R"({"\u0063oin":"BTC","side":"B","x":1,"px":"101.5","sz":"0.001","hash":"0xe2","tim\u0065":1781528065899,"tid":7,)" +
             users + "}",
         "ok"},
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","time":1781528065899,"tid":7,"coin":"ETH"})",
         "duplicate field `coin`"},
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","hash":"0xe2","tid":7})",
         "duplicate field `hash`"},
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","tid":7})", "missing field `time`"},
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","tid":7,"time":1781528065899})", "ok"},
        // Keys that begin like the expected one, or that it begins like, are other keys.
        {R"({"coin":"BTC","side":"B","pxx":1,"p":2,"px":"101.5","sz":"0.001","hash":"0xe2","tim":0,"time":1781528065899,"tidd":0,"tid":7})",
         "ok"},
        {R"({"coin":"BTC","side":"B","px":"101.5","sz":"0.001","hash":"0xe2","time":1781528065899,"tid":7,"t)", "EOF while parsing a string"},
    };
    // From the second round on, each text is read after the whole table has been seen, including
    // the reversed order, the failures and the text that breaks off inside a key. A single round
    // would leave the first rows untested against what the later ones teach.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            auto r = read_both<Trade>(c.text);
            EXPECT_EQ(outcome(r.text), c.outcome) << c.text;
            EXPECT_EQ(outcome(r.buffered), c.outcome) << c.text;
            // Failed rows have no record to look into; their messages were compared above. For
            // good rows the two roads must also agree on the fields that are not checked one by
            // one, such as users, which one row leaves out.
            if (r.text.ok() && r.buffered.ok()) {
                EXPECT_EQ(*r.text, *r.buffered) << c.text;
                EXPECT_EQ(r.text->coin, "BTC");
                EXPECT_EQ(r.text->px.to_string(), "101.5");
                EXPECT_EQ(r.text->time, 1781528065899u);
                EXPECT_EQ(r.text->tid, 7u);
            }
        }
    }
}

// The first element of the bad list is complete and only the second lacks hash, yet the whole read
// fails and no shorter list is returned. The message is the element's own and doesn't say which
// element it was.
TEST(TradeRecord, ListIsAllOrNothing) {
    auto empty = json::from_text<std::vector<Trade>>("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    auto bad = read_both<std::vector<Trade>>(
        R"([{"coin":"BTC","side":"B","px":"1","sz":"1","time":1,"hash":"h","tid":1},
            {"coin":"BTC","side":"A","px":"1","sz":"1","time":2,"tid":2}])");
    EXPECT_EQ(outcome(bad.text), "missing field `hash`");
    EXPECT_EQ(outcome(bad.buffered), "missing field `hash`");
}

}  // namespace
