/*
 * Checks the bytes Writer appends to a caller's buffer. One table walks each MessagePack family
 * across its size limits, where the header has to grow, and compares total size and leading bytes.
 * A second test compares a complete map, because the writer must keep entries in call order.
 */
#include "exchange/msgpack/writer.hpp"

#include "exchange/eth/hex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using quandrel::eth::to_hex;
using quandrel::msgpack::Writer;

// Returns everything write produced as hex. The Writer fills buf through the reference it was
// given, so buf can be read once the callback returns.
std::string written(const std::function<void(Writer&)>& write) {
    std::vector<std::uint8_t> buf;
    Writer w(buf);
    write(w);
    return to_hex(buf);
}

struct Case {
    const char* name;
    std::function<void(Writer&)> write;
    // Long bodies are checked only at the start, so the prefix usually runs one byte into the
    // body: 78 is 'x' and 07 the filler byte.
    std::string expected_prefix;  // hex of the first bytes
    // Header plus body, which catches a truncated body that the prefix would miss: a 65536-byte
    // string has a 5-byte header, giving 65541.
    std::size_t expected_size;
};

TEST(MsgpackWriter, ShortestHeaders) {
    const std::string s31(31, 'x'), s32(32, 'x'), s255(255, 'x'), s256(256, 'x'), s65536(65536, 'x');
    const std::vector<std::uint8_t> b256(256, 7), b65536(65536, 7);
    // Values sit on both sides of each limit. 127 fits in one byte, 128 needs cc and a second
    // byte, and 2^32 needs cf and eight more. A non-negative sint takes the unsigned form, so 5 is
    // 05; -32 is the last one-byte negative and -33 becomes d0df. Strings up to 31 bytes keep the
    // length in the first byte, a0 + 31 = bf. Array and map rows write the header alone, so their
    // size doesn't depend on the count of elements.
    const Case cases[] = {
        {"nil", [](Writer& w) { w.nil(); }, "c0", 1},
        {"false", [](Writer& w) { w.boolean(false); }, "c2", 1},
        {"true", [](Writer& w) { w.boolean(true); }, "c3", 1},
        {"uint 0", [](Writer& w) { w.uint(0); }, "00", 1},
        {"uint 127", [](Writer& w) { w.uint(127); }, "7f", 1},
        {"uint 128", [](Writer& w) { w.uint(128); }, "cc80", 2},
        {"uint 130", [](Writer& w) { w.uint(130); }, "cc82", 2},
        {"uint 255", [](Writer& w) { w.uint(255); }, "ccff", 2},
        {"uint 256", [](Writer& w) { w.uint(256); }, "cd0100", 3},
        {"uint 65535", [](Writer& w) { w.uint(65535); }, "cdffff", 3},
        {"uint 65536", [](Writer& w) { w.uint(65536); }, "ce00010000", 5},
        {"uint 100005", [](Writer& w) { w.uint(100005); }, "ce000186a5", 5},
        {"uint 2^32-1", [](Writer& w) { w.uint(0xffffffffULL); }, "ceffffffff", 5},
        {"uint 2^32", [](Writer& w) { w.uint(0x100000000ULL); }, "cf0000000100000000", 9},
        {"uint 1e11", [](Writer& w) { w.uint(100000000000ULL); }, "cf000000174876e800", 9},
        {"uint max", [](Writer& w) { w.uint(UINT64_MAX); }, "cfffffffffffffffff", 9},
        {"int -1", [](Writer& w) { w.sint(-1); }, "ff", 1},
        {"int -32", [](Writer& w) { w.sint(-32); }, "e0", 1},
        {"int -33", [](Writer& w) { w.sint(-33); }, "d0df", 2},
        {"int -129", [](Writer& w) { w.sint(-129); }, "d1ff7f", 3},
        {"int 5", [](Writer& w) { w.sint(5); }, "05", 1},
        {"str empty", [](Writer& w) { w.str(""); }, "a0", 1},
        {"str 31", [&](Writer& w) { w.str(s31); }, "bf78", 32},
        {"str 32", [&](Writer& w) { w.str(s32); }, "d92078", 34},
        {"str 255", [&](Writer& w) { w.str(s255); }, "d9ff78", 257},
        {"str 256", [&](Writer& w) { w.str(s256); }, "da010078", 259},
        {"str 65536", [&](Writer& w) { w.str(s65536); }, "db0001000078", 65541},
        {"array 0", [](Writer& w) { w.array_header(0); }, "90", 1},
        {"array 15", [](Writer& w) { w.array_header(15); }, "9f", 1},
        {"array 16", [](Writer& w) { w.array_header(16); }, "dc0010", 3},
        {"array 65536", [](Writer& w) { w.array_header(65536); }, "dd00010000", 5},
        {"map 15", [](Writer& w) { w.map_header(15); }, "8f", 1},
        {"map 16", [](Writer& w) { w.map_header(16); }, "de0010", 3},
        {"map 65536", [](Writer& w) { w.map_header(65536); }, "df00010000", 5},
        {"bin 2", [](Writer& w) { const std::uint8_t b[] = {1, 2}; w.bin(b); }, "c4020102", 4},
        {"bin 256", [&](Writer& w) { w.bin(b256); }, "c5010007", 259},
        {"bin 65536", [&](Writer& w) { w.bin(b65536); }, "c60001000007", 65541},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf;
        Writer w(buf);
        c.write(w);
        EXPECT_EQ(buf.size(), c.expected_size) << c.name;
        EXPECT_EQ(to_hex(buf).substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name;
    }
}

TEST(MsgpackWriter, MapEntriesStayInWrittenOrder) {
    // The published "dummy" action: {"type": "dummy", "num": 100000000000}, type first.
    EXPECT_EQ(written([](Writer& w) {
                  // The header only announces two entries; the caller must then write exactly two
                  // key and value pairs. 82 is 80 plus the count, and a4 and a5 carry the string
                  // lengths 4 and 5. The number needs more than 32 bits, hence cf and eight bytes.
                  w.map_header(2);
                  w.key("type");
                  w.str("dummy");
                  w.key("num");
                  w.uint(100000000000ULL);
              }),
              "82a474797065a564756d6d79a36e756dcf000000174876e800");
}

}  // namespace
