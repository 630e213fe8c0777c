/*
 * Checks how an Address is read from hex text or raw bytes and written back as text. Reading
 * accepts 40 hex digits in any case with an optional "0x" and returns an empty result for anything
 * else. Writing gives either plain lower case or the EIP-55 mixed case, which is computed from the
 * address and not remembered from the input.
 */
#include "exchange/eth/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

using quandrel::eth::Address;

// Each vector is parsed from its lower-case form, so the expected capitals can only come from
// to_checksum(). Streaming an address must give the same checksum form, while to_hex() stays in
// lower case.
TEST(Address, Eip55ChecksumVectors) {
    // The vectors of EIP-55: all caps, all lower case, and mixed case.
    const char* const vectors[] = {
        "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (const char* v : vectors) {
        std::string lower = v;
        // Taking unsigned char keeps the argument of std::tolower in its valid range where char is
        // signed.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        auto a = Address::from_hex(lower);
        ASSERT_TRUE(a) << v;
        EXPECT_EQ(a->to_checksum(), v);
        EXPECT_EQ(a->to_hex(), lower);
        std::ostringstream os;
        os << *a;
        EXPECT_EQ(os.str(), v);
    }
}

TEST(Address, ParseForms) {
    const std::string digits = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    const auto expected = Address::from_hex(digits);
    ASSERT_TRUE(expected);
    struct Case {
        std::string in;
        bool ok;
    };
    // Most rejected inputs have one defect each: a capital X in the prefix, 39 or 41 digits, a
    // non-hex letter, or a leading space that keeps the length at 40. The doubled prefix is 40
    // characters long, so it fails both as bare digits and after one "0x" is removed.
    const Case cases[] = {
        {digits, true},
        {"0x" + digits, true},
        {"0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", true},
        // Mixed case with a wrong checksum is still accepted: no checksum test.
        {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", true},
        {"0X" + digits, false},
        {"0x" + digits.substr(1), false},
        {digits + "0", false},
        {"0x0x" + digits.substr(4), false},
        {"0x" + digits.substr(0, 39) + "g", false},
        {" " + digits.substr(1), false},
        {"", false},
        {"0x", false},
    };
    for (const auto& c : cases) {
        auto a = Address::from_hex(c.in);
        EXPECT_EQ(a.has_value(), c.ok) << c.in;
        if (c.ok && a) {
            EXPECT_EQ(*a, *expected) << c.in;
        }
    }
}

// Every byte value at every place of the digits: only hex digits are read, as their value.
TEST(Address, EveryByteAtEveryPlaceOfTheDigits) {
    // The digits start with 5, so changing a single place can never form a "0x" prefix.
    const std::string digits = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    const auto base = Address::from_hex(digits);
    ASSERT_TRUE(base);
    for (std::size_t place = 0; place < digits.size(); ++place) {
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            // Works out the digit's value separately from the parser; -1 marks a byte that must be
            // rejected.
            int value = -1;
            if (c >= '0' && c <= '9') value = c - '0';
            else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
            std::string in = digits;
            in[place] = c;
            const auto a = Address::from_hex(in);
            ASSERT_EQ(a.has_value(), value >= 0) << place << " " << byte;
            if (!a) continue;
            auto expected = base->bytes();
            // Two digits share a byte, with the even place in the high half. Putting 'f' at place
            // 0 turns the first byte 0x5a into 0xfa; putting '0' at place 1 turns it into 0x50.
            // The other 19 bytes must stay as they were.
            const int shift = place % 2 ? 0 : 4;
            expected[place / 2] = static_cast<std::uint8_t>((expected[place / 2] & ~(0xF << shift)) | value << shift);
            ASSERT_EQ(a->bytes(), expected) << place << " " << byte;
        }
    }
}

// Bytes are in reading order, so a 1 in the last byte shows as the last hex digit. Exactly 20
// bytes are needed: 19 or 21 give an empty result, even when all are zero.
TEST(Address, FromBytesAndZero) {
    std::vector<std::uint8_t> bytes(20, 0);
    bytes[19] = 1;
    auto a = Address::from_bytes(bytes);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to_hex(), "0x0000000000000000000000000000000000000001");
    EXPECT_FALSE(a->is_zero());
    EXPECT_TRUE(Address().is_zero());
    EXPECT_FALSE(Address::from_bytes(std::vector<std::uint8_t>(19, 0)));
    EXPECT_FALSE(Address::from_bytes(std::vector<std::uint8_t>(21, 0)));
}
