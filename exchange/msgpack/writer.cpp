/*
 * Encodes values as MessagePack by appending bytes to one buffer, choosing the shortest form that
 * holds each integer or length. Multi-byte numbers all pass through be(). Array and map headers
 * carry only a count, so the caller must write exactly that many items afterwards.
 */
#include "exchange/msgpack/writer.hpp"

namespace quandrel::msgpack {

void Writer::be(std::uint64_t value, int bytes) {
    // The highest byte goes first and the cast keeps the low eight bits of each shift: 0x1234 in
    // two bytes gives 12 34.
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::uint(std::uint64_t value) {
    // Values below 0x80 are their own single byte; above that a type code precedes the number, so
    // 300 becomes cd 01 2c.
    if (value < 0x80) {
        out_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xff) {
        out_.push_back(0xcc);
        be(value, 1);
    } else if (value <= 0xffff) {
        out_.push_back(0xcd);
        be(value, 2);
    } else if (value <= 0xffffffffULL) {
        out_.push_back(0xce);
        be(value, 4);
    } else {
        out_.push_back(0xcf);
        be(value, 8);
    }
}

void Writer::sint(std::int64_t value) {
    if (value >= 0) {
        // Non-negative values share the unsigned forms, so a number has the same bytes whichever
        // method writes it.
        uint(static_cast<std::uint64_t>(value));
        return;
    }
    // The conversion keeps the two's complement pattern, whose low bytes are the narrower
    // encoding: -33 becomes d0 df and -200 becomes d1 ff 38.
    const auto bits = static_cast<std::uint64_t>(value);
    if (value >= -32) {
        out_.push_back(static_cast<std::uint8_t>(bits));  // negative fixint 0xe0..0xff
    } else if (value >= INT8_MIN) {
        out_.push_back(0xd0);
        be(bits, 1);
    } else if (value >= INT16_MIN) {
        out_.push_back(0xd1);
        be(bits, 2);
    } else if (value >= INT32_MIN) {
        out_.push_back(0xd2);
        be(bits, 4);
    } else {
        out_.push_back(0xd3);
        be(bits, 8);
    }
}

void Writer::length(std::size_t n, std::uint8_t code8) {
    if (n <= 0xff) {
        out_.push_back(code8);
        be(n, 1);
    } else {
        // Relies on the 8, 16 and 32-bit codes being consecutive: a 300-byte string turns d9 into
        // da, followed by 01 2c.
        length16(n, static_cast<std::uint8_t>(code8 + 1));
    }
}

void Writer::length16(std::size_t n, std::uint8_t code16) {
    if (n <= 0xffff) {
        out_.push_back(code16);
        be(n, 2);
    } else {
        out_.push_back(static_cast<std::uint8_t>(code16 + 1));
        be(n, 4);
    }
}

void Writer::str(std::string_view text) {
    if (text.size() < 32) {
        // The length fits in the low five bits, so a 5-byte text starts with a5.
        out_.push_back(static_cast<std::uint8_t>(0xa0 | text.size()));
    } else {
        length(text.size(), 0xd9);  // str8, str16, str32
    }
    out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::bin(std::span<const std::uint8_t> bytes) {
    // Binary data has no single-byte header, so even an empty span writes c4 00.
    length(bytes.size(), 0xc4);  // bin8, bin16, bin32
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::array_header(std::size_t count) {
    if (count < 16) {
        out_.push_back(static_cast<std::uint8_t>(0x90 | count));
    } else {
        // Arrays and maps have no 8-bit count form, so 16 items go straight to dc 00 10.
        length16(count, 0xdc);  // array16, array32
    }
}

// `count` is the number of pairs, so twice as many items follow, each key before its value.
void Writer::map_header(std::size_t count) {
    if (count < 16) {
        out_.push_back(static_cast<std::uint8_t>(0x80 | count));
    } else {
        length16(count, 0xde);  // map16, map32
    }
}

}  // namespace quandrel::msgpack
