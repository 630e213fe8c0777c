// JSON readings of the exchange value types and the decimal readings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/decimal/decimal_json.hpp"
#include "exchange/eth/address_json.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/token.hpp"
#include "exchange/hypercore/types/candle_interval.hpp"
#include "exchange/hypercore/types/decimal_readings.hpp"
#include "exchange/hypercore/types/side_json.hpp"
#include "exchange/json/writer.hpp"
#include "tests/support/json_roads.hpp"

namespace json = quandrel::json;
using quandrel::Decimal;
using quandrel::eth::Address;
using quandrel::hypercore::Chain;
using quandrel::hypercore::EvmContract;
using quandrel::hypercore::Token;
using quandrel::hypercore::types::CandleInterval;
using quandrel::hypercore::types::DecimalPair;
using quandrel::hypercore::types::Side;
using test_support::outcome;
using test_support::read_both;

// A record with one field of each generic-value decimal reading.
namespace sample {
namespace ht = quandrel::hypercore::types;
// The two readings are functions attached to a field, not to a type, so a record is needed to
// drive them through the JSON reader on both roads.
struct AnyDecimals {
    Decimal value;
    // JSON null leaves this empty, which the test table writes as "none"; an array must hold
    // exactly two decimals.
    std::optional<DecimalPair> pair;
};
QUANDREL_JSON_READERS(AnyDecimals);
// Both fields name their own reading function here, which makes them stricter than the standard
// Decimal reading: a bare 0.000001 is an error in this record, while the standard one accepts even
// 1e-7.
constexpr auto kAnyDecimals = json::record<AnyDecimals>(
    "struct AnyDecimals", json::field("value", &AnyDecimals::value, ht::deserialize_decimal_from_any, json::Default),
    json::field("pair", &AnyDecimals::pair, ht::deserialize_optional_decimal_pair_from_any, json::Default));
// Takes the table as an argument, so it has to follow kAnyDecimals, just as the table has to
// follow the struct.
QUANDREL_JSON_READERS_FROM(AnyDecimals, kAnyDecimals)
}  // namespace sample

namespace {

// A side is accepted as a plain string or as a map with that name as its single key. The two roads
// differ on what the key may hold: null passes on both, but an empty map passes only on the
// buffered one.
TEST(SideJson, WireNamesOnly) {
    const struct {
        const char* text;
        // The expected outcome when reading straight from the text: "ok" or the error message.
        const char* text_road;
        const char* buffered;  // nullptr: as on the text
        // Set for rows that succeed on at least one road, empty for rows that fail on both.
        std::optional<Side> side;
    } cases[] = {
        {R"("B")", "ok", nullptr, Side::B},
        {R"("A")", "ok", nullptr, Side::A},
        {R"({"A":null})", "ok", nullptr, Side::A},
        {R"({"B":{}})", "invalid type: map, expected unit", "ok", Side::B},
        {R"("b")", "unknown variant `b`, expected `B` or `A`", nullptr, {}},
        {R"("S")", "unknown variant `S`, expected `B` or `A`", nullptr, {}},
        {R"("\u0042")", "ok", nullptr, Side::B},
        {R"("BA")", "unknown variant `BA`, expected `B` or `A`", nullptr, {}},
        {R"("")", "unknown variant ``, expected `B` or `A`", nullptr, {}},
        {R"("B)", "EOF while parsing a string", nullptr, {}},
        {"0", "expected value", "invalid type: integer `0`, expected string or map", {}},
        {R"({})", "expected value",
         "invalid value: map, expected map with a single key", {}},
    };
    for (const auto& c : cases) {
        // Reads the same input twice, once directly from the text and once through the buffered
        // form, and keeps both results so that they can be judged separately.
        auto r = read_both<Side>(c.text);
        // The message is compared without its position: the unterminated string row expects just
        // "EOF while parsing a string", with no line or column.
        EXPECT_EQ(outcome(r.text), c.text_road) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.buffered ? c.buffered : c.text_road) << c.text;
        // Having a side is not enough to dereference the result: the {"B":{}} row names Side::B
        // yet fails on the text, so each road is also checked for success.
        if (c.side && r.text.ok()) {
            EXPECT_EQ(*r.text, *c.side) << c.text;
        }
        if (c.side && r.buffered.ok()) {
            EXPECT_EQ(*r.buffered, *c.side) << c.text;
        }
    }
}

// The words are case-sensitive: "Mainnet" is read, "mainnet" is an unknown variant.
TEST(ChainJson, ReadsAndWritesTheWord) {
    EXPECT_EQ(*json::from_text<Chain>(R"("Mainnet")"), Chain::Mainnet);
    EXPECT_EQ(*json::from_text<Chain>(R"("Testnet")"), Chain::Testnet);
    EXPECT_EQ(json::from_text<Chain>(R"("mainnet")").error().message,
              "unknown variant `mainnet`, expected `Mainnet` or `Testnet`");
    json::Writer w;
    // json_write is called unqualified and is found through the namespaces of its arguments, so it
    // must stay declared beside one of them.
    json_write(w, Chain::Testnet);
    EXPECT_EQ(w.text(), R"("Testnet")");
}

// Each wire name goes from string to interval and back, which ties the order of kWireNames to
// index(): the name at position i must read as the interval whose index is i. Reordering one
// without the other fails here.
TEST(CandleIntervalJson, AllFourteenWireNamesRoundTrip) {
    for (std::size_t i = 0; i < CandleInterval::kCount; ++i) {
        const std::string name(CandleInterval::kWireNames[i]);
        auto r = read_both<CandleInterval>("\"" + name + "\"");
        // ASSERT rather than EXPECT, because the lines below dereference both results.
        ASSERT_TRUE(r.text.ok()) << name;
        ASSERT_TRUE(r.buffered.ok()) << name;
        EXPECT_EQ(r.text->index(), i);
        EXPECT_EQ(r.buffered->index(), i);
        json::Writer w;
        json_write(w, *r.text);
        EXPECT_EQ(w.text(), "\"" + name + "\"");
    }
    // Only the case of the letter separates a month from a minute, so the names must not be folded
    // to one case. For the same reason "1H" is rejected below although "1h" exists.
    EXPECT_EQ(json::from_text<CandleInterval>(R"("1M")")->value(), CandleInterval::OneMonth);
    EXPECT_EQ(json::from_text<CandleInterval>(R"("1m")")->value(), CandleInterval::OneMinute);
    EXPECT_EQ(json::from_text<CandleInterval>(R"("1H")").error().message,
              "unknown variant `1H`, expected one of `1m`, `3m`, `5m`, `15m`, `30m`, `1h`, `2h`, `4h`, `8h`, "
              "`12h`, `1d`, `3d`, `1w`, `1M`");
}

// The standard reading: strings plain then scientific, integers exactly, other numbers through
// their shortest plain text (never an exponent).
TEST(DecimalJson, StandardReading) {
    // Both roads must agree on each row, down to the error text. Quoted and bare forms differ at
    // the extremes: the string "12345678901234567890" keeps its digits, while the bare
    // 18446744073709551616, one above the u64 maximum, is rounded by the double to
    // 18446744073709552000. A string with more decimals than a Decimal holds loses the excess, as
    // the 1.00...01e5 row shows, but a stray character after such a long run of digits is still an
    // error.
    const struct {
        const char* text;
        const char* expect;  // the decimal's text, or the error message
        bool ok;
    } cases[] = {
        {R"("1.5")", "1.5", true},
        {"1.5", "1.5", true},
        {R"("1.5e0")", "1.5", true},
        {R"("1E2")", "100", true},
        {"0.1", "0.1", true},
        {"42", "42", true},
        {"-7", "-7", true},
        {"1e-7", "0.0000001", true},
        {"1e2", "100", true},
        {"18446744073709551615", "18446744073709551615", true},
        // Beyond u64: through the double, whose shortest digits are 1.8446744073709552e19.
        {"18446744073709551616", "18446744073709552000", true},
        {"1e23", "100000000000000000000000", true},
        {R"("101.50")", "101.50", true},                           // the scale is kept
        // Around the short form that is read in place: signs, a point at either end, 19 and 20
        // digits, escapes and anything after the number.
        {R"("+5")", "5", true},
        {R"("-0.001")", "-0.001", true},
        {R"(".5")", "0.5", true},
        {R"("5.")", "5", true},
        {R"("1234567890123456789")", "1234567890123456789", true},
        {R"("12345678901234567890")", "12345678901234567890", true},
        {R"("123456789.0123456789")", "123456789.0123456789", true},
        {R"("1234567890.0123456789")", "1234567890.0123456789", true},
        {R"("1_000")", "1000", true},
        {R"("1.5\u0030")", "1.50", true},
        {R"("1.2.3")", "invalid value: string \"1.2.3\", expected a Decimal type representing a fixed-point number",
         false},
        {R"(".")", "invalid value: string \".\", expected a Decimal type representing a fixed-point number", false},
        {R"("-")", "invalid value: string \"-\", expected a Decimal type representing a fixed-point number", false},
        {R"("+-1")", "invalid value: string \"+-1\", expected a Decimal type representing a fixed-point number",
         false},
        {R"("1.5 ")", "invalid value: string \"1.5 \", expected a Decimal type representing a fixed-point number",
         false},
        {R"("1.5)", "EOF while parsing a string", false},
        {R"("1.00000000000000000000000000000001e5")", "100000.00000000000000000000000", true},
        {R"("0.12345678901234567890123456789x")",
         "invalid value: string \"0.12345678901234567890123456789x\", expected a Decimal type representing a "
         "fixed-point number",
         false},
        {R"("abc")", "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number", false},
        {R"("")", "invalid value: string \"\", expected a Decimal type representing a fixed-point number", false},
        {"1e30", "invalid value: floating point `1e30`, expected a Decimal type representing a fixed-point number",
         false},
        {"null", "invalid type: null, expected a Decimal type representing a fixed-point number", false},
        {"true", "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number", false},
        {"[1]", "invalid type: sequence, expected a Decimal type representing a fixed-point number", false},
        {R"({"a":1})", "invalid type: map, expected a Decimal type representing a fixed-point number", false},
    };
    for (const auto& c : cases) {
        auto r = read_both<Decimal>(c.text);
        // Walks over pointers to the two results, so one pair of checks covers both roads without
        // copying them.
        for (const auto* res : {&r.text, &r.buffered}) {
            // Must stop the test on a mismatch, since the next line takes the value or the error
            // according to c.ok and not according to the result itself.
            ASSERT_EQ(res->ok(), c.ok) << c.text << ": " << outcome(*res);
            EXPECT_EQ(c.ok ? res->value().to_string() : res->error().message, c.expect) << c.text;
        }
    }
}

// Writing drops the trailing zeros that reading keeps: 101.500 is written as "101.5" and 0.000 as
// "0". The text of a decimal therefore need not survive a round trip, though its value does.
// Decimals are written as JSON strings, not numbers.
TEST(DecimalJson, WritesNormalisedText) {
    json::Writer w;
    // The array lets one writer take two values; the comma between them comes from the writer.
    w.begin_array();
    json_write(w, *Decimal::parse("101.500"));
    json_write(w, *Decimal::parse("0.000"));
    w.end_array();
    EXPECT_EQ(w.text(), R"(["101.5","0"])");
}

// decimal_from_json_value: the JSON reader's own number text (exponent notation outside
// [1e-5, 1e16)) parsed in plain notation only.
TEST(DecimalFromJsonValue, BothFloatLayouts) {
    // Whether a bare number passes depends on how the reader prints it. 0.00001 is printed plainly
    // and passes; 0.000001 becomes 1e-6, whose "e" the plain parser rejects. At the upper end
    // 9999999999999998.0 still passes, while 1e16 becomes 1e+16 and fails. The same small value in
    // quotes passes, because a string is parsed as it stands, and for that reason "1e-6" in quotes
    // fails as well.
    const struct {
        const char* json;
        // The decimal's text when ok is true, otherwise the whole error.
        const char* expect;
        bool ok;
    } cases[] = {
        {R"("0.00001")", "0.00001", true},
        {"0.00001", "0.00001", true},
        {R"("0.000001")", "0.000001", true},
        {"0.000001", "invalid decimal number `1e-6`: Invalid decimal: unknown character", false},
        {"1.5e-7", "invalid decimal number `1.5e-7`: Invalid decimal: unknown character", false},
        {"1e16", "invalid decimal number `1e+16`: Invalid decimal: unknown character", false},
        {"9999999999999998.0", "9999999999999998.0", true},
        {R"("1e-6")", "invalid decimal string `1e-6`: Invalid decimal: unknown character", false},
        {R"("")", "invalid decimal string ``: Invalid decimal: empty", false},
        {"1.0", "1.0", true},
        {"0.0", "0.0", true},
        {"-3", "-3", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"true", "expected decimal as string or number", false},
        {"null", "expected decimal as string or number", false},
        {"[1]", "expected decimal as string or number", false},
        {R"({"a":"1"})", "expected decimal as string or number", false},
    };
    for (const auto& c : cases) {
        // The function under test takes a parsed value, so the JSON itself has to be valid in each
        // row, including those whose decimal is refused.
        auto v = json::Value::parse(c.json);
        ASSERT_TRUE(v.ok()) << c.json;
        auto d = quandrel::hypercore::types::decimal_from_json_value(*v);
        ASSERT_EQ(d.ok(), c.ok) << c.json << ": " << d.error();
        // The error here is itself the string to compare, unlike the JSON readers' errors, which
        // carry a message and a position.
        EXPECT_EQ(c.ok ? d->to_string() : d.error(), c.expect) << c.json;
    }
}

TEST(DecimalFromAny, FieldReadingsOnBothRoads) {
    // Covers key order, arrays of zero, one and three elements, and wrong kinds of value. A pair
    // that is not an array fails as a type error before its length matters, and with two bad
    // elements the first is reported: ["x","y"] names `x`.
    const struct {
        const char* text;
        const char* outcome;
        // Null in rows that fail, as is the pair text; the loop moves on before either is used.
        const char* value;  // expected value text
        const char* pair;   // "first,second", "none"
    } cases[] = {
        {R"({"value":"1.5","pair":null})", "ok", "1.5", "none"},
        {R"({"value":2,"pair":["1.5",2]})", "ok", "2", "1.5,2"},
        {R"({"pair":[0.1,"0.2"],"value":0.5})", "ok", "0.5", "0.1,0.2"},
        {R"({"value":[1,2]})", "expected decimal as string or number", nullptr, nullptr},
        {R"({"value":{"a":[1,{}]}})", "expected decimal as string or number", nullptr, nullptr},
        {R"({"value":0.000001})", "invalid decimal number `1e-6`: Invalid decimal: unknown character", nullptr,
         nullptr},
        {R"({"pair":[]})", "expected array with exactly two decimal values", nullptr, nullptr},
        {R"({"pair":["1"]})", "expected array with exactly two decimal values", nullptr, nullptr},
        {R"({"pair":["1","2","3"]})", "expected array with exactly two decimal values", nullptr, nullptr},
        {R"({"pair":["x","y"]})", "invalid decimal string `x`: Invalid decimal: unknown character", nullptr,
         nullptr},
        {R"({"pair":["1",true]})", "expected decimal as string or number", nullptr, nullptr},
        {R"({"pair":"1.5"})", "invalid type: string \"1.5\", expected a sequence", nullptr, nullptr},
        {R"({"pair":{"a":1}})", "invalid type: map, expected a sequence", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto r = read_both<sample::AnyDecimals>(c.text);
        for (const auto* res : {&r.text, &r.buffered}) {
            ASSERT_EQ(outcome(*res), c.outcome) << c.text;
            // Needed before the comparisons below: a failed result has no value, and the expected
            // texts of such a row are null pointers.
            if (!res->ok()) continue;
            EXPECT_EQ(res->value().value.to_string(), c.value);
            const auto& p = res->value().pair;
            // Writes the optional pair in the table's notation, so ["1.5",2] becomes "1.5,2" and
            // an empty one "none".
            EXPECT_EQ(p ? p->first.to_string() + "," + p->second.to_string() : "none", c.pair) << c.text;
        }
    }
}

TEST(AddressJson, TextAndByteArrayForms) {
    Address::Bytes bytes{};
    // Gives twenty different bytes, 0xa0 up to 0xa0 + 19 = 0xb3, so a swapped, shifted or dropped
    // byte shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    const Address want(bytes);
    // The same bytes spelled out by hand, so the expected hex does not depend on the address code
    // being tested.
    const std::string lower = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
    std::string upper = lower;
    // The cast to unsigned char is required by toupper, whose behaviour is undefined for negative
    // values other than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string bytes_json = "[";
    // The comma goes before each element but the first, giving [160,161,...,179]. to_string prints
    // a byte as a number because it is promoted to an integer.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_json += (i ? "," : "") + std::to_string(bytes[i]);
    bytes_json += "]";

    // The prefix is optional and the digits may be in lower, upper or checksum case; the last form
    // is the unquoted array of byte values.
    for (const std::string& text : {"\"0x" + lower + "\"", "\"" + lower + "\"", "\"0x" + upper + "\"",
                                    "\"" + want.to_checksum() + "\"", bytes_json}) {
        auto r = read_both<Address>(text);
        ASSERT_TRUE(r.text.ok()) << text << ": " << outcome(r.text);
        ASSERT_TRUE(r.buffered.ok()) << text;
        EXPECT_EQ(*r.text, want);
        EXPECT_EQ(*r.buffered, want);
    }
    // The prefix must be a lower-case 0x, even though upper-case digits are fine. substr(1) leaves
    // 39 digits, and adding "g" restores the length of 40 so that only the non-hex digit is wrong.
    // Arrays have errors of their own, for the length and for an element above 255.
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {"\"0X" + lower + "\"", "invalid value: string \"0X" + lower + "\", expected a 20-byte address as 40 hex digits"},
        {"\"0x" + lower.substr(1) + "\"",
         "invalid value: string \"0x" + lower.substr(1) + "\", expected a 20-byte address as 40 hex digits"},
        {"\"0x" + lower.substr(1) + "g\"",
         "invalid value: string \"0x" + lower.substr(1) + "g\", expected a 20-byte address as 40 hex digits"},
        {"[1,2,3]", "invalid length 3, expected an array of length 20"},
        {"[256,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "invalid value: integer `256`, expected u8"},
        {"12", "invalid type: integer `12`, expected a 20-byte address as 40 hex digits"},
        {"null", "invalid type: null, expected a 20-byte address as 40 hex digits"},
    };
    for (const auto& c : bad) {
        auto r = read_both<Address>(c.text);
        EXPECT_EQ(outcome(r.text), c.error) << c.text;
        EXPECT_EQ(outcome(r.buffered), c.error) << c.text;
    }
    json::Writer w;
    // Output has one form, 0x and lower-case digits, whichever form was read.
    json_write(w, want);
    EXPECT_EQ(w.text(), "\"0x" + lower + "\"");
}

// Decimals, addresses and sides are taken from the text in place when they have their usual
// form: the cursor then stands where reading them as a string leaves it, so what follows fails
// at the same place, and any other form reads as before.
TEST(InPlaceReadings, LeaveTheCursorWhereAStringReadDoes) {
    // The quoted text has 44 characters: two quotes, 0x and 40 digits. Cutting off the closing
    // quote leaves 43, hence column 43 in the error expected further down.
    const std::string address = "\"0x00000000000000000000000000000000000000aB\"";
    const std::string values[] = {R"("66650.5")", R"("-0.001")", R"("1.")", address, R"("B")", R"("A")"};
    // What follows the value: a proper end, a space before it, a trailing comma, a stray
    // character, a stray character on the next line, and nothing at all. The newline makes a wrong
    // line count visible as well as a wrong column.
    const std::string tails[] = {"]", " ]", ",]", " x]", ",\n  x]", ""};
    for (const auto& value : values) {
        for (const auto& tail : tails) {
            const std::string text = "[" + value + tail;
            // The same text read as strings is the yardstick: whatever it reports, success or an
            // error at some position, the typed reading must report too.
            const auto as_text = json::from_text<std::vector<std::string>>(text);
            // Uses to_string(), which includes line and column. Comparing bare messages would miss
            // a cursor left in the wrong place.
            const auto describe = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().to_string(); };
            // Picks the element type from the value itself. Sides are recognised by length, a
            // letter and two quotes making 3; the shortest decimal, "1.", has 4 with its quotes. A
            // new value of three characters would be read as a Side.
            if (value == address) {
                EXPECT_EQ(describe(json::from_text<std::vector<Address>>(text)), describe(as_text)) << text;
            } else if (value.size() == 3) {
                EXPECT_EQ(describe(json::from_text<std::vector<Side>>(text)), describe(as_text)) << text;
            } else {
                EXPECT_EQ(describe(json::from_text<std::vector<Decimal>>(text)), describe(as_text)) << text;
            }
        }
    }
    // An address at the very end of the text, without its closing quote, and one with a digit
    // too many: read as strings, with the string's and the address's errors.
    EXPECT_EQ(json::from_text<Address>(address.substr(0, address.size() - 1)).error().to_string(),
              "EOF while parsing a string at line 1 column 43");
    // With 41 digits the string is complete, so the failure comes from the address check and
    // quotes the whole text.
    EXPECT_EQ(json::from_text<Address>("\"0x00000000000000000000000000000000000000aB0\"").error().message,
              "invalid value: string \"0x00000000000000000000000000000000000000aB0\", expected a 20-byte address as "
              "40 hex digits");
}

TEST(TokenJson, RecordsOfTheSpotMetadata) {
    // isCanonical and fullName are not among the six elements of a Token, and their presence does
    // not make the reading fail.
    const char* text = R"({"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,
        "tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054","isCanonical":true,"evmContract":null,"fullName":null})";
    auto r = read_both<Token>(text);
    ASSERT_TRUE(r.text.ok()) << outcome(r.text);
    ASSERT_TRUE(r.buffered.ok()) << outcome(r.buffered);
    EXPECT_EQ(*r.text, *r.buffered);
    EXPECT_EQ(r.text->name, "USDC");
    // The 32 hex digits become 16 bytes in written order, so the first is 0x6d and the last 0x54.
    EXPECT_EQ(r.text->token_id[0], 0x6d);
    EXPECT_EQ(r.text->token_id[15], 0x54);
    EXPECT_FALSE(r.text->evm_contract);

    // Here the keys come in another order and tokenId has no 0x prefix. Inside evmContract the
    // second key is in snake case, unlike the outer keys, and may be negative.
    auto with_contract = json::from_text<Token>(
        R"({"name":"X","index":7,"tokenId":"00000000000000000000000000000001","szDecimals":2,"weiDecimals":6,
            "evmContract":{"address":"0x00000000000000000000000000000000000000aa","evm_extra_wei_decimals":-2}})");
    ASSERT_TRUE(with_contract.ok()) << outcome(with_contract);
    // Guards the two accesses below, which go through the optional contract.
    ASSERT_TRUE(with_contract->evm_contract);
    EXPECT_EQ(with_contract->evm_contract->address.bytes()[19], 0xaa);
    EXPECT_EQ(with_contract->evm_contract->evm_extra_wei_decimals, -2);

    // evmContract may be left out of an object, as the tokenId rows do without being blamed for
    // it, but not out of the array form: five elements are refused because six are expected. Once
    // a contract is given, both of its fields are required. An object lacking several fields names
    // just one, `name` for {"index":0}.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"index":0})", "missing field `name`"},
        {R"({"name":"A","index":0,"szDecimals":1,"weiDecimals":1})", "missing field `tokenId`"},
        {R"({"name":"A","index":0,"tokenId":"0x1","szDecimals":1,"weiDecimals":1})", "odd number of digits"},
        {R"(["A",0,"0x6d1e7cde53ba9467b783cb7c530ce054",1,1])", "invalid length 5, expected struct Token with 6 elements"},
        {R"({"name":"A","index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054","szDecimals":1,"weiDecimals":1,
            "evmContract":{"address":"0x00000000000000000000000000000000000000aa"}})",
         "missing field `evm_extra_wei_decimals`"},
        {R"("USDC")", "invalid type: string \"USDC\", expected struct Token"},
    };
    for (const auto& c : bad) EXPECT_EQ(outcome(json::from_text<Token>(c.text)), c.error) << c.text;
    // The array form of a contract is likewise strict about its length.
    EXPECT_EQ(outcome(json::from_text<EvmContract>(R"(["0x00000000000000000000000000000000000000aa"])")),
              "invalid length 1, expected struct EvmContract with 2 elements");
}

}  // namespace
