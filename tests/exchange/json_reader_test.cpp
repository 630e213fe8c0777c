/*
 * Feeds JSON texts to the reader and compares the resulting values, or the error text with its
 * line and column, with fixed expectations. Most reader tests go through json::Value::parse and
 * the parse_error helper below; several sweep over lengths so that each block width of the fast
 * scans is crossed with data ending at different places. The value tests then cover nested
 * containers, assignment and repeated keys, and the writer tests cover number layouts, escapes and
 * a full round trip. The tests share no fixture, and none needs another to run first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "exchange/json/number.hpp"
#include "exchange/json/reader.hpp"
#include "exchange/json/record.hpp"
#include "exchange/json/value.hpp"
#include "exchange/json/writer.hpp"

namespace json = quandrel::json;

namespace {

// Turns a parse into one string, "ok" or the full error with its position, so that success and
// failure can both be checked with a single comparison.
std::string parse_error(std::string_view text) {
    auto r = json::Value::parse(text);
    return r.ok() ? std::string("ok") : r.error().to_string();
}

// Pins the wording and the position of each syntax error. Columns count bytes from 1 within the
// line, and an end of input reports the number of bytes read on that line, which is why the empty
// text gives column 0.
TEST(JsonReader, SyntaxErrorsWithPositions) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Where the position lands depends on the error. A control character is reported at itself: in
    // the row with a and byte 01 it is byte 3. Bad UTF-8 is reported at the closing quote, so a
    // lone ff between quotes gives column 3 and not 2. A bad hex escape is reported after its four
    // digits are taken: the g in 12g4 is byte 6, the error says 7.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e309", "number out of range at line 1 column 5"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        // Past the first eight bytes of a string, too.
        {"\"abcdefghijkl\xff\"", "invalid unicode code point at line 1 column 15"},
        {"\"abcdefghijkl\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        // A stop inside the first eight bytes of a string with more text behind it.
        {"[\"abcdefg\x01\",1,2,3,4,5]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {"[\"ab\xff\",1,2,3,4,5,6]", "invalid unicode code point at line 1 column 6"},
        {"[\"abcdefghij\xe2\x82\",1,2,3,4,5,6]", "invalid unicode code point at line 1 column 15"},
        // Commas followed by whitespace and what may not follow them.
        {"[1,  ]", "trailing comma at line 1 column 6"},
        {"[1, ", "EOF while parsing a value at line 1 column 4"},
        {"{\"a\":1,  }", "trailing comma at line 1 column 10"},
        {"{\"a\":1, ", "EOF while parsing a value at line 1 column 8"},
        {"{\"a\":1, 2}", "key must be a string at line 1 column 9"},
        {"[[1],[2] [3]]", "expected `,` or `]` at line 1 column 10"},
        {"{\"a\":{}\"b\":1}", "expected `,` or `}` at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// The name gives the limit as 128, but 127 open containers are the most that parse; the 128th
// opening bracket is refused. Arrays and objects count alike.
TEST(JsonReader, NestingLimitIs128Levels) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(parse_error(ok), "ok");
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each level is five bytes long, so the 128th opening brace is byte 127 * 5 + 1 = 636.
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
    // Far deeper input fails the same way without exhausting the stack.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// A number's kind follows from its text: whole and not negative gives U64, whole and negative
// gives I64, and a fraction, an exponent or a value outside 64 bits gives F64. Minus zero is F64
// because an integer has no sign for zero. A value too small for a double, such as 1e-400, becomes
// 0, whereas 1e309 is an error in the table above.
TEST(JsonReader, NumbersKeepTheirClass) {
    using K = json::Number::Kind;
    struct Case {
        const char* text;
        K kind;
        double as_double;
    };
    const Case cases[] = {
        {"0", K::U64, 0},
        {"18446744073709551615", K::U64, 18446744073709551615.0},
        {"18446744073709551616", K::F64, 18446744073709551616.0},
        {"9999999999999999999", K::U64, 9999999999999999999.0},
        {"99999999999999999999", K::F64, 99999999999999999999.0},
        {"-9999999999999999999", K::F64, -9999999999999999999.0},
        {"-1", K::I64, -1},
        {"-9223372036854775808", K::I64, -9223372036854775808.0},
        {"-9223372036854775809", K::F64, -9223372036854775809.0},
        {"-0", K::F64, -0.0},
        {"1.0", K::F64, 1.0},
        {"1e2", K::F64, 100.0},
        {"1E-2", K::F64, 0.01},
        {"0.1", K::F64, 0.1},
        {"1e-400", K::F64, 0.0},
        {"123456789012345678901234567890", K::F64, 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        auto v = json::Value::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->as_number().kind, c.kind) << c.text;
        // The comparison as doubles is coarse: 18446744073709551615 and the number after it round
        // to the same double, and -0.0 equals 0.0. The checks after the loop therefore look at the
        // stored integers and at the sign bit.
        EXPECT_EQ(v->as_number().as_double(), c.as_double) << c.text;
    }
    auto max = json::Value::parse("18446744073709551615");
    EXPECT_EQ(max->as_number().u, UINT64_MAX);
    EXPECT_EQ(json::Value::parse("9999999999999999999")->as_number().u, 9999999999999999999ULL);
    // Twenty digits can still fit in 64 bits, so the reader cannot decide by the count of digits
    // alone. The blanks on both sides must be skipped as well.
    EXPECT_EQ(json::Value::parse(" 12345678901234567890 ")->as_number().u, 12345678901234567890ULL);
    auto min = json::Value::parse("-9223372036854775808");
    // The magnitude of this number is one more than INT64_MAX, so it fits a signed integer only
    // once the sign is applied.
    EXPECT_EQ(min->as_number().i, INT64_MIN);
    EXPECT_TRUE(std::signbit(json::Value::parse("-0")->as_number().f));
}

// The text is a raw literal, so the escapes reach the parser as written and are not resolved by
// the compiler.
TEST(JsonReader, StringsUnescape) {
    auto v = json::Value::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "héllo"])");
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    const auto& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
    // The last escape is a surrogate pair: d83d and de00 give 10000 + (3d << 10) + 200 = 1f600 in
    // hex, which takes four bytes in UTF-8. The two before it take two and three bytes.
    EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(a[2].as_string(), "h\xc3\xa9llo");
}

// Integers are read eight digits at a time: every count of digits up to and past 64 bits, each
// followed by the end of the array, a fraction, an exponent or a stray letter.
TEST(JsonReader, IntegersOfEveryLength) {
    const std::string digits = "98765432109876543210987654";
    for (std::size_t n = 1; n <= digits.size(); ++n) {
        const std::string lit = digits.substr(0, n);
        auto v = json::Value::parse("[" + lit + "]");
        ASSERT_TRUE(v.ok()) << lit << ": " << v.error().to_string();
        const json::Number& num = v->as_array()[0].as_number();
        // The first 19 digits, 9876543210987654321, fit in an unsigned 64-bit integer, but 20
        // digits starting with 98 do not, so the kind changes exactly here for this string of
        // digits.
        if (n <= 19) {
            EXPECT_EQ(num.kind, json::Number::Kind::U64) << lit;
            EXPECT_EQ(num.u, std::stoull(lit)) << lit;
        } else {
            EXPECT_EQ(num.kind, json::Number::Kind::F64) << lit;
            EXPECT_EQ(num.f, std::stod(lit)) << lit;
        }
        auto neg = json::Value::parse("[-" + lit + "]");
        ASSERT_TRUE(neg.ok()) << lit;
        // With 19 digits the magnitude passes INT64_MAX, and std::stoll would throw. Longer
        // negative numbers are therefore only checked to parse.
        if (n <= 18) EXPECT_EQ(neg->as_array()[0].as_number().i, -std::stoll(lit)) << lit;
        for (const std::string& after : {std::string(".5"), std::string("e2"), std::string("E-1")}) {
            auto f = json::Value::parse("[" + lit + after + "]");
            ASSERT_TRUE(f.ok()) << lit << after;
            EXPECT_EQ(f->as_array()[0].as_number().f, std::stod(lit + after)) << lit << after;
        }
        // The opening bracket is byte 1 and the digits are bytes 2 to n + 1, so the stray letter
        // is byte n + 2. With a point in between, as in the next check, the bad byte is the
        // bracket at n + 3: for 987 these are columns 5 and 6.
        EXPECT_EQ(parse_error("[" + lit + "x]"), "expected `,` or `]` at line 1 column " + std::to_string(n + 2)) << lit;
        EXPECT_EQ(parse_error("[" + lit + ".]"), "invalid number at line 1 column " + std::to_string(n + 3)) << lit;
    }
}

// Strings are scanned sixteen, then eight bytes at a time: every length around those widths, with
// the closing quote near the end of the text or far from it, and with an escape or a non-ASCII
// byte at the end.
TEST(JsonReader, StringsAroundTheWordWidth) {
    for (std::size_t len = 0; len <= 40; ++len) {
        const std::string body(len, 'x');
        // After the closing quote the short tail leaves one byte and the long tail leaves 19, so
        // the same string is read once without room for a full sixteen-byte load and once with it.
        for (const std::string& tail : {std::string("\"]"), std::string("\",12345678901234567]")}) {
            for (const std::string& last : {std::string(), std::string("\\n"), std::string("\xc3\xa9")}) {
                const std::string text = "[\"" + body + last + tail;
                auto v = json::Value::parse(text);
                ASSERT_TRUE(v.ok()) << text << ": " << v.error().to_string();
                // The escape case is a backslash and an n in the text, two bytes, and must come
                // out as a single newline; the other endings are copied as they are.
                EXPECT_EQ(v->as_array()[0].as_string(), body + (last == "\\n" ? std::string("\n") : last)) << text;
            }
        }
    }
}

// Short strings and keys are copied as a fixed block from the text when enough of it follows:
// every length, close to the end of the text and far from it, from the text and unescaped. Each
// string ends at its size (the C string as well).
TEST(JsonReader, KeysAndStringsOfEveryLengthNearTheEnd) {
    for (std::size_t len = 0; len <= 20; ++len) {
        const std::string body(len, 'k');
        for (const std::string& tail : {std::string("}"), std::string(",\"n\":12345678901234567890}")}) {
            for (const std::string& last : {std::string(), std::string("\\t")}) {
                // The same body serves as key and as value, so one text tests the key in front of
                // more input and the value close to the end.
                const std::string text = "{\"" + body + last + "\":\"" + body + last + "\"" + tail;
                auto v = json::Value::parse(text);
                ASSERT_TRUE(v.ok()) << text << ": " << v.error().to_string();
                const std::string expected = body + (last.empty() ? "" : "\t");
                const json::Member& m = v->as_object()[0];
                EXPECT_EQ(m.key, expected) << text;
                // Copying a fixed block can bring along bytes that lie behind the string in the
                // text. If the terminating zero were not put at the string's size, strlen would
                // run on into those bytes while the comparison above still passed.
                EXPECT_EQ(std::strlen(m.key.c_str()), expected.size()) << text;
                EXPECT_EQ(m.value.as_string(), expected) << text;
                EXPECT_EQ(std::strlen(m.value.as_string().c_str()), expected.size()) << text;
            }
        }
    }
}

// The byte that ends a fast scan at every place of the first blocks: a control character fails
// at its own column, a byte that is no UTF-8 fails after the closing quote, an escape or a
// non-ASCII letter is read.
TEST(JsonReader, StringStopsAtEveryPlaceOfABlock) {
    for (std::size_t k = 0; k <= 40; ++k) {
        const std::string head(k, 'x');
        // Head and tail always add up to 40 bytes, so only the place of the special byte moves and
        // the length of the text does not.
        const std::string tail(40 - k, 'y');
        const std::string at = " at line 1 column ";
        EXPECT_EQ(parse_error("[\"" + head + "\x01" + tail + "\"]"),
                  "control character (\\u0000-\\u001F) found while parsing a string" + at + std::to_string(k + 3))
            << k;
        // The column stays at 44 for every k because the error is reported at the closing quote:
        // two bytes before the content, 40 letters and the bad byte make 43. The control character
        // above moves with k instead.
        EXPECT_EQ(parse_error("[\"" + head + "\xff" + tail + "\"]"), "invalid unicode code point" + at + std::to_string(44))
            << k;
        EXPECT_EQ(parse_error("[\"" + head + "\\q" + tail + "\"]"), "invalid escape" + at + std::to_string(k + 4)) << k;
        // An escape followed directly by a two-byte letter makes the scan stop twice in a row,
        // after which it has to go on through the tail.
        auto v = json::Value::parse("[\"" + head + "\\\"\xc3\xa9" + tail + "\"]");
        ASSERT_TRUE(v.ok()) << k << ": " << v.error().to_string();
        EXPECT_EQ(v->as_array()[0].as_string(), head + "\"\xc3\xa9" + tail) << k;
    }
}

TEST(JsonValue, NestedContainersKeepTheirElements) {
    const std::string text =
        R"({"a":[1,[2,{"b":"x","c":[]}],{}],"d":{"e":{"f":[true,null,"y"]},"g":-1.5},"h":[[[]]],"i":"z"})";
    auto v = json::Value::parse(text);
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ(v->to_json(), text);
    // A failure deep inside leaves later parses unaffected.
    EXPECT_FALSE(json::Value::parse(R"({"a":[1,{"b":[2,3,}]})").ok());
    // The parse before this one stops with four containers open and partly filled. Parsing the
    // first text again shows that nothing of them is left over in the parser.
    EXPECT_EQ(json::Value::parse(text)->to_json(), text);
}

// Containers reserve the size of the one parsed before them at the same depth; a wrong guess is
// given back, so many small containers after a large one cost no more than they hold.
TEST(JsonValue, ContainersAfterALargeSiblingHoldLittle) {
    std::string text = "[[";
    for (int i = 0; i < 1000; ++i) text += i ? ",0" : "0";
    text += "],{\"a\":[]},[],[1],{}]";
    auto v = json::Value::parse(text);
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    const auto& a = v->as_array();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].as_array().size(), 1000u);
    // The array of 1000 elements was the earlier sibling. A capacity near 1000 here would mean
    // that the guess taken from it was kept, so the bound is small but leaves room for some slack.
    EXPECT_LE(a[2].as_array().capacity(), 8u);
    EXPECT_LE(a[3].as_array().capacity(), 10u);
    EXPECT_EQ(a[3].as_array()[0], json::Value(1));
    EXPECT_TRUE(a[4].as_object().empty());
    // A value read through the framework is left as it was when the text fails.
    json::Value kept("unchanged");
    json::TextSource src(R"({"a":[1,2,}])");
    // The text fails only after some elements have been read, so the reader must not write into
    // the target before the whole value is known to be good.
    EXPECT_FALSE(json::json_read(src, kept));
    EXPECT_EQ(kept, json::Value("unchanged"));
}

// Assignments between values of different kinds, and from a value held inside the target.
TEST(JsonValue, AssignmentsAcrossKindsAndFromOwnParts) {
    // The six elements are an object, a string, an array, a float, a boolean and null. The two
    // loops pair each with each, itself included, which gives 36 copies and 36 moves.
    const std::string text = R"([{"a":[1,"two"]},"three",[4,{"b":null}],5.5,true,null])";
    const json::Value whole = *json::Value::parse(text);
    for (std::size_t i = 0; i < whole.as_array().size(); ++i) {
        for (std::size_t j = 0; j < whole.as_array().size(); ++j) {
            json::Value v = whole.as_array()[i];
            const json::Value& w = whole.as_array()[j];
            v = w;
            EXPECT_EQ(v, w) << i << " " << j;
            json::Value moved = whole.as_array()[i];
            json::Value source = w;
            moved = std::move(source);
            EXPECT_EQ(moved, w) << i << " " << j;
        }
    }
    json::Value v = whole;
    // The right side refers to memory owned by the left side. An assignment that destroyed the old
    // content first would then copy from freed memory, so the new content has to be secured before
    // the old is released.
    v = v.as_array()[2];  // a copy of its own element
    EXPECT_EQ(v.to_json(), R"([4,{"b":null}])");
    v = std::move(v.as_array()[1]);  // an array becomes its own element, an object
    EXPECT_EQ(v.to_json(), R"({"b":null})");
    v = std::move(v.as_object()[0].value);
    EXPECT_TRUE(v.is_null());
    json::Value a = whole;
    // Source and target are both arrays here, with the source two levels down, so a shortcut for
    // equal kinds that reuses the target's storage must also cope with overlap.
    a = std::move(a.as_array()[0].as_object()[0].value);  // an array from an array inside it
    EXPECT_EQ(a.to_json(), R"([1,"two"])");
    const json::Value& self = a;
    a = self;
    EXPECT_EQ(a.to_json(), R"([1,"two"])");
    // Asking for the wrong kind throws; it does not convert or return an empty container. The cast
    // to void only discards the unused result.
    EXPECT_THROW((void)a.as_object(), std::bad_variant_access);
    EXPECT_THROW((void)json::Value().as_bool(), std::bad_variant_access);
    EXPECT_NE(json::Value(1), json::Value("1"));
    EXPECT_NE(json::Value(json::Array{}), json::Value(json::Object{}));
}

TEST(JsonValue, BufferedCopyKeepsOrderAndRepeatedKeys) {
    auto v = json::Value::parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.ok());
    const auto& o = v->as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].key, "b");
    EXPECT_EQ(o[1].key, "a");
    EXPECT_EQ(o[2].key, "b");
    // With a repeated key find returns the last value, 3, although both entries stay in the object
    // and are written out again.
    EXPECT_EQ(v->find("b")->as_number().u, 3u);
    EXPECT_EQ(v->to_json(), R"({"b":1,"a":2,"b":3})");
    json::Value c = *v;
    // Collapsing works on a copy so that the checks above describe the untouched value. The key b
    // keeps its first place but takes its last value.
    c.collapse_repeated_keys();
    EXPECT_EQ(c.to_json(), R"({"b":3,"a":2})");
}

TEST(JsonWriter, FloatTexts) {
    using L = json::FloatLayout;
    struct Case {
        double v;
        L layout;
        const char* text;
    };
    const Case cases[] = {
        {1.0, L::Json, "1.0"},
        {0.0, L::Json, "0.0"},
        {-0.0, L::Json, "-0.0"},
        {0.1, L::Json, "0.1"},
        {-2.5, L::Json, "-2.5"},
        {123456.789, L::Json, "123456.789"},
        {1e15, L::Json, "1000000000000000.0"},
        {9999999999999998.0, L::Json, "9999999999999998.0"},
        {1e16, L::Json, "1e16"},
        {1.5e17, L::Json, "1.5e17"},
        {0.00001, L::Json, "0.00001"},
        {0.000012, L::Json, "0.000012"},
        {0.000001, L::Json, "1e-6"},
        {1.5e-7, L::Json, "1.5e-7"},
        {1.7976931348623157e308, L::Json, "1.7976931348623157e308"},
        {5e-324, L::Json, "5e-324"},
        {1e16, L::JsonSignedExponent, "1e+16"},
        {1e-6, L::JsonSignedExponent, "1e-6"},
        {1e-7, L::Plain, "0.0000001"},
        {1.0, L::Plain, "1"},
        {1e16, L::Plain, "10000000000000000"},
        {0.1 + 0.2, L::Plain, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::format_double(c.v, c.layout), c.text) << c.text;
}

// The plain range's short road (fixed-notation shortest digits) writes exactly what the general
// road writes: the plain layout plus ".0" for whole numbers.
TEST(JsonWriter, PlainRangeFastTextMatchesTheGeneralLayout) {
    std::mt19937_64 rng(7);
    // Powers from -4.5 to 15.5 give magnitudes of about 3.2e-5 to 3.2e15, inside the range that
    // the Json layout writes without an exponent. The fixed seed keeps the sequence repeatable.
    std::uniform_real_distribution<double> exponent(-4.5, 15.5);
    std::uniform_int_distribution<int> digits(1, 17);
    for (int i = 0; i < 200000; ++i) {
        double v = std::pow(10.0, exponent(rng));
        if (i % 3 == 0) {
            const double scale = std::pow(10.0, digits(rng) % 6);  // fewer digits, whole numbers too
            // Rounding to at most five decimals gives short texts and whole numbers, which raw
            // random doubles would hardly produce. A small value can round to zero and then have
            // its sign flipped, so minus zero can come up as well.
            v = std::round(v * scale) / scale;
        }
        if (i % 2 == 0) v = -v;
        std::string plain = json::format_double(v, json::FloatLayout::Plain);
        if (plain.find('.') == std::string::npos) plain += ".0";
        // An ASSERT stops at the first mismatch, which avoids up to 200000 reports of the same
        // failure.
        ASSERT_EQ(json::format_double(v, json::FloatLayout::Json), plain) << v;
    }
    for (double edge : {1e-4, 0.00009999999999999999, 1e15, 999999999999999.9, 0.1, 100.0, -0.0001})
        EXPECT_EQ(json::format_double(edge, json::FloatLayout::Json).find('e'), std::string::npos) << edge;
}

TEST(JsonWriter, CompactObjectsStringsAndNonFinite) {
    // The caller gives only keys, values and brackets; the commas and colons in the expected text
    // come from the writer. Each key is followed by exactly one value, and containers are closed
    // from the inside out.
    json::Writer w;
    w.begin_object();
    w.key("method");
    w.string("subscribe");
    w.key("s");
    // Quote, backslash and newline have short escapes, other control characters become four
    // lowercase hex digits, and the slash and UTF-8 bytes pass through unchanged.
    w.string("q\"b\\n\n\x01\x1f/\xc3\xa9");
    w.key("list");
    w.begin_array();
    w.integer(-3);
    w.unsigned_integer(UINT64_MAX);
    // JSON has no spelling for NaN or infinity, so both are written as null and would read back as
    // null, not as a number.
    w.number(NAN);
    w.number(INFINITY);
    w.number(2.0);
    w.null();
    w.boolean(true);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\"method\":\"subscribe\",\"s\":\"q\\\"b\\\\n\\n\\u0001\\u001f/\xc3\xa9\",\"list\":[-3,"
              "18446744073709551615,null,null,2.0,null,true,{},[]]}");
}

TEST(JsonWriter, ValueRoundTrip) {
    // The text is already in the form the writer produces, which an exact round trip needs. A
    // spelling such as 1.0e16 would read as the same number but be written as 1e16.
    const char* text = R"({"a":[1,-2,0.5,"x",null,true,{"k":{}}],"b":1e16,"c":-0.0})";
    auto v = json::Value::parse(text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->to_json(), text);
}

}  // namespace
