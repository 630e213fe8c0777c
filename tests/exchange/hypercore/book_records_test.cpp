/*
 * Checks how market data records are read from JSON and which error text a bad input gives. Tables
 * of inputs go through check_cases, which reads each text directly and again by way of a buffered
 * value, and compares the outcome with the exact message. Single reads after the tables then look
 * at the field values. The two routes should agree on accepted input, but may word an error
 * differently when one knows the full length of an array and the other does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/hypercore/types/asset_context.hpp"
#include "exchange/hypercore/types/bbo.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "exchange/hypercore/types/l2_book.hpp"
#include "tests/exchange/hypercore/read_roads.hpp"

namespace {

using namespace quandrel::hypercore::types;
using roads::dec;

struct Case {
    std::string text;
    std::string on_text;   // "ok" or the error message
    std::string buffered;  // empty: as on_text
};

// An empty buffered column means that both routes must give on_text. The trace carries the input,
// because the two comparisons alone would not show which row failed.
template <class T>
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(roads::from_text<T>(c.text), c.on_text);
        EXPECT_EQ(roads::from_buffered<T>(c.text), c.buffered.empty() ? c.on_text : c.buffered);
    }
}

// The end of many error messages below; it has to match the reader's wording letter for letter.
constexpr const char* kDecimalExpected = "a Decimal type representing a fixed-point number";

// A level may be null, an object or an array of px, sz and n, and its decimals may be strings or
// numbers. With three entries in "bbo" the routes differ: direct reading stops after two and finds
// trailing characters, while the buffered one can report the length 3. If several fields are
// missing, as in the row with just "bbo", the message names coin, the first.
TEST(BookRecords, BboTable) {
    check_cases<Bbo>({
        {R"({"coin":"BTC","time":1,"bbo":[null,null]})", "ok", ""},
        {R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"2","n":3},null]})", "ok", ""},
        {R"({"coin":"BTC","time":1,"bbo":[["1","2",3],["1.5",2,1]]})", "ok", ""},
        {R"({"coin":"BTC","time":1,"bbo":[null]})", "invalid length 1, expected a tuple of size 2", ""},
        {R"({"coin":"BTC","time":1,"bbo":[null,null,null]})", "trailing characters",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"coin":"BTC","time":1,"bbo":{"a":null}})", "invalid type: map, expected a tuple of size 2", ""},
        {R"({"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"2"},null]})", "missing field `n`", ""},
        {R"({"coin":"BTC","time":1,"bbo":[["1","2"],null]})",
         "invalid length 2, expected struct BookLevel with 3 elements", ""},
        {R"({"coin":"BTC","time":1,"bbo":[{"px":"x","sz":"2","n":1},null]})",
         std::string("invalid value: string \"x\", expected ") + kDecimalExpected, ""},
        {R"({"bbo":[null,null]})", "missing field `coin`", ""},
        {R"({"coin":"BTC","bbo":[null,null]})", "missing field `time`", ""},
        {R"("BTC")", "invalid type: string \"BTC\", expected struct Bbo", ""},
    });
    // The first entry is the bid and the second the ask, so a null in second place leaves just the
    // ask empty.
    Bbo b = roads::read<Bbo>(R"({"coin":"BTC","time":7,"bbo":[["1.5","2",3],null]})");
    ASSERT_TRUE(b.bid().has_value());
    EXPECT_EQ(*b.bid(), (BookLevel{dec("1.5"), dec("2"), 3}));
    EXPECT_FALSE(b.ask().has_value());
    // The same level with its keys in reverse order and plain numbers for strings must give an
    // equal record.
    EXPECT_EQ(b, roads::read_buffered<Bbo>(R"({"coin":"BTC","time":7,"bbo":[{"n":3,"sz":2,"px":1.5},null]})"));
}

// "snapshot" may be left out and then reads as false, but an explicit null is refused. In the
// array form it cannot be skipped, since position decides the meaning. The array of two elements
// reports length 3, like the one of three: snapshot may be absent, so levels, at index 3, is the
// first element really missed.
TEST(BookRecords, L2BookTable) {
    check_cases<L2Book>({
        {R"({"coin":"BTC","time":1,"levels":[[],[]]})", "ok", ""},
        {R"({"coin":"BTC","time":1,"snapshot":true,"levels":[[["1","2",3]],[{"px":"1","sz":"2","n":3}]]})", "ok",
         ""},
        {R"({"coin":"BTC","time":1,"snapshot":null,"levels":[[],[]]})", "invalid type: null, expected a boolean", ""},
        {R"({"coin":"BTC","time":1,"levels":[[]]})", "invalid length 1, expected an array of length 2", ""},
        {R"({"coin":"BTC","time":1,"levels":null})", "invalid type: null, expected an array of length 2", ""},
        {R"({"coin":"BTC","time":1,"levels":[null,[]]})", "invalid type: null, expected a sequence", ""},
        {R"({"coin":"BTC","time":1,"levels":[[],[{"px":"1","sz":"2","n":-1}]]})",
         "invalid value: integer `-1`, expected u64", ""},
        {R"(["BTC",1,true])", "invalid length 3, expected struct L2Book with 4 elements", ""},
        {R"(["BTC",1])", "invalid length 3, expected struct L2Book with 4 elements", ""},
        {R"(["BTC",1,false,[[],[]]])", "ok", ""},
        {R"({"time":1})", "missing field `coin`", ""},
        {R"({"coin":"BTC","time":1})", "missing field `levels`", ""},
        {R"({"coin":"BTC","time":1,"time":2,"levels":[[],[]]})", "duplicate field `time`", ""},
    });
    L2Book b = roads::read<L2Book>(R"({"coin":"BTC","time":1,"levels":[[["2","1",1],["1","1",1]],[]]})");
    EXPECT_FALSE(b.snapshot);
    // The levels stay in the order in which they arrived, so the first of the text is index 0.
    ASSERT_EQ(b.bids().size(), 2u);
    EXPECT_EQ(b.bids()[0].px, dec("2"));
    EXPECT_TRUE(b.asks().empty());
}

TEST(BookRecords, CandleTable) {
    // The value of "c" is a number here and the other decimals are strings, so one accepted row
    // covers both forms.
    const std::string full =
        R"({"t":1,"T":2,"s":"BTC","i":"7m","o":"1","h":"2","l":"0.5","c":1.5,"v":"10","n":4})";
    // Keys are matched by exact case: leaving out "T" is an error even though "t" is there.
    check_cases<Candle>({
        {full, "ok", ""},
        {R"({"t":1,"s":"BTC","i":"1m","o":"1","h":"2","l":"0.5","c":"1.5","v":"10","n":4})", "missing field `T`",
         ""},
        {R"({"t":1,"T":2,"s":"BTC","i":"1m","o":"1","h":"2","l":"0.5","c":"1.5","v":"10","n":-4})",
         "invalid value: integer `-4`, expected u64", ""},
        {R"({"t":1,"T":2,"s":"BTC","i":1,"o":"1","h":"2","l":"0.5","c":"1.5","v":"10","n":4})",
         "invalid type: integer `1`, expected a string", ""},
        {R"({"t":1,"T":2,"s":"BTC","i":"1m","o":null,"h":"2","l":"0.5","c":"1.5","v":"10","n":4})",
         std::string("invalid type: null, expected ") + kDecimalExpected, ""},
    });
    Candle c = roads::read<Candle>(full);
    EXPECT_EQ(c.t, 1u);
    EXPECT_EQ(c.T, 2u);
    EXPECT_EQ(c.i, "7m");  // kept as received
    EXPECT_EQ(c.c, dec("1.5"));
    EXPECT_TRUE(roads::read<std::vector<Candle>>("[]").empty());
    EXPECT_EQ(roads::read<std::vector<Candle>>("[" + full + "," + full + "]").size(), 2u);
}

// Has neither a comma in front nor a closing brace; the texts built from it add both.
const std::string kCtxTail = R"("premium":"0.1","prevDayPx":"10","dayNtlVlm":"100")";

// Decimals are stricter here than in the other records: a JSON number is refused, though a string
// may use an exponent such as 1e-4. An empty string means none for an optional price but is an
// error for a required one like premium. In the array form, the elements at index 2 to 4 may be
// null and the ninth may be left out. Arrays of two and of four elements therefore both report
// length 5, the index of the first required element that they lack.
TEST(BookRecords, AssetContextReadsDecimalsOnlyFromStrings) {
    // Left open at the end, so a row can add optional keys before it closes the object.
    const std::string base = R"({"funding":"0.0001","openInterest":"5",)" + kCtxTail;
    check_cases<AssetContext>({
        {base + "}", "ok", ""},
        {R"({"funding":0.0001,"openInterest":"5",)" + kCtxTail + "}",
         std::string("invalid type: floating point `0.0001`, expected ") + kDecimalExpected, ""},
        {R"({"funding":"0.0001","openInterest":5,)" + kCtxTail + "}",
         std::string("invalid type: integer `5`, expected ") + kDecimalExpected, ""},
        {R"({"funding":"1e-4","openInterest":"5",)" + kCtxTail + "}", "ok", ""},
        {base + R"(,"markPx":null,"oraclePx":"","impactPxs":null})", "ok", ""},
        {base + R"(,"markPx":"abc"})", "Failed to parse", ""},  // the parser's own message
        {base + R"(,"markPx":1.5})", std::string("invalid type: floating point `1.5`, expected ") + kDecimalExpected,
         ""},
        {R"({"funding":"0.0001","openInterest":"5","premium":"","prevDayPx":"10","dayNtlVlm":"100"})",
         std::string("invalid value: string \"\", expected ") + kDecimalExpected, ""},
        {base + R"(,"impactPxs":[1,2]})", "invalid type: integer `1`, expected a string", ""},
        {R"(["1","2",null,null,null,"3","4","5"])", "ok", ""},
        {R"(["1","2",null,null,null,"3","4","5",["6","7"]])", "ok", ""},
        {R"(["1","2","3","4"])", "invalid length 5, expected struct AssetContext with 9 elements", ""},
        {R"(["1","2"])", "invalid length 5, expected struct AssetContext with 9 elements", ""},
        {R"(["1","2",null,null,null,"3"])", "invalid length 6, expected struct AssetContext with 9 elements", ""},
        {R"({"openInterest":"5","premium":"0"})", "missing field `funding`", ""},
        {R"({"funding":"1","openInterest":"5","prevDayPx":"0"})", "missing field `premium`", ""},
    });
    // null, the empty string and an absent key all give none, on both roads.
    const std::string text = base + R"(,"markPx":null,"oraclePx":"","impactPxs":["1.50","2"]})";
    for (const AssetContext& ctx : {roads::read<AssetContext>(text), roads::read_buffered<AssetContext>(text)}) {
        EXPECT_FALSE(ctx.mark_px);
        EXPECT_FALSE(ctx.oracle_px);
        EXPECT_FALSE(ctx.mid_px);
        EXPECT_EQ(ctx.funding, dec("0.0001"));
        ASSERT_TRUE(ctx.impact_pxs);
        // The impact prices are kept as text, so "1.50" keeps its last zero, which a parsed
        // decimal need not do.
        EXPECT_EQ(*ctx.impact_pxs, (std::vector<std::string>{"1.50", "2"}));
    }
    // Full precision: 28 decimal places and integers beyond 2^53 come through unchanged.
    AssetContext precise = roads::read<AssetContext>(
        R"({"funding":"-0.0000000000000000000000000001","openInterest":"9007199254740993.01",)"
        R"("premium":"0.0000000000000000000000000002","prevDayPx":"49000.12345678901234567890123",)"
        R"("dayNtlVlm":"1234567890.1234567890123456789","markPx":"50000.12345678901234567890123"})");
    EXPECT_EQ(precise.funding.to_string(), "-0.0000000000000000000000000001");
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold, so a detour
    // through floating point would show here.
    EXPECT_EQ(precise.open_interest.to_string(), "9007199254740993.01");
    EXPECT_EQ(precise.day_ntl_vlm.to_string(), "1234567890.1234567890123456789");
    EXPECT_EQ(precise.mark_px->to_string(), "50000.12345678901234567890123");
}

}  // namespace
