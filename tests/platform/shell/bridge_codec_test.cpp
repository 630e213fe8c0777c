/*
 * Checks the shell's small byte and text helpers on fixed inputs: a 128-bit SipHash, script hashes
 * added to a content security policy, the test for the own origin and Brotli decoding. The tests
 * share no state.
 */
#include "platform/shell/serve.hpp"
#include "platform/shell/siphash.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

using namespace platform::shell;

TEST(SipHash, ReferenceVectorOfTheTwoFourVariant) {
    // Reference 128-bit SipHash-2-4, key 00..0f, empty message: a3817f04ba25a8e6 6df67214c7550293.
    const Hash128 h = siphash128<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, "");
    // Each half is read as a little-endian word: bytes a3 81 7f 04 ba 25 a8 e6 give
    // 0xe6a825ba047f81a3.
    EXPECT_EQ(h.low, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(h.high, 0x930255c71472f66dULL);
}

TEST(ContentSecurityPolicy, ScriptHashesJoinTheScriptDirective) {
    const std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; img-src 'self'";
    EXPECT_EQ(csp_with_script_sources(policy, {"'sha256-a'", "'sha256-b'"}),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; img-src 'self'");
    EXPECT_EQ(csp_with_script_sources(policy, {}), policy);
    // With no script-src to extend, a new directive holding just the hashes is appended.
    EXPECT_EQ(csp_with_script_sources("default-src 'self'", {"'sha256-a'"}), "default-src 'self'; script-src 'sha256-a'");
}

TEST(BridgeOrigin, OnlyTheOwnSchemeAndHost) {
    EXPECT_TRUE(is_own_origin("velmora://localhost/index.html"));
    // The first only begins with the own host name, and the last lacks the slash after it.
    for (const char* uri : {"velmora://localhost.evil/", "velmora://other/index.html", "https://localhost/",
                            "file:///index.html", "velmora://localhost"}) {
        EXPECT_FALSE(is_own_origin(uri)) << uri;
    }
}

TEST(Brotli, CorruptStreamsAreAbsent) {
    const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage));
    // A valid empty stream (0x3b) followed by a trailing byte is corrupt too.
    const unsigned char empty[] = {0x3b};
    EXPECT_EQ(brotli_decompress(empty, 1), std::optional<std::string>(""));
    const unsigned char trailing[] = {0x3b, 0x00};
    EXPECT_FALSE(brotli_decompress(trailing, 2));
}
