/*
 * Checks the signing steps one by one, starting from finished MessagePack bytes instead of action
 * records. The bytes, nonce, vault and expiry give a connection id, the id and the chain give a
 * digest, and the digest is signed and then used to recover the signer's address. Published
 * vectors fix the exact results, and further tests fix the hash input layout, the range of s and
 * v, and the minimal hex text. The last tests cover how a private key prints, what it refuses to
 * parse and what a move leaves behind.
 */
#include "exchange/eth/private_key.hpp"
#include "exchange/eth/secp256k1.hpp"
#include "exchange/eth/hex.hpp"
#include "exchange/hypercore/utils/signing.hpp"

#include "tests/exchange/hypercore/published_vectors.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

using namespace quandrel;
using hypercore::Chain;
using eth::from_hex;
using eth::to_hex_prefixed;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for a negative char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A bad text records a failure and yields an empty vector, so the test goes on. ASSERT_TRUE cannot
// be used here, because it needs a function that returns void.
std::vector<std::uint8_t> bytes(std::string_view hex) {
    auto b = from_hex(hex);
    EXPECT_TRUE(b.has_value()) << hex;
    return b.value_or(std::vector<std::uint8_t>{});
}

std::optional<eth::Address> vault_of(std::string_view hex) {
    if (hex.empty()) return std::nullopt;
    const auto a = eth::Address::from_hex(hex);
    EXPECT_TRUE(a.has_value()) << hex;
    return a;
}

// Throws where bytes() carries on, since there is no sensible key to hand back; the test framework
// reports the exception as a failure of the running test.
eth::PrivateKey key_of(std::string_view hex) {
    auto key = eth::PrivateKey::from_hex(hex);
    if (!key) throw std::runtime_error("test key does not parse");
    return *key;
}

// r and s compared as 256-bit integers: the published text drops leading zeros, so compare our
// minimal text with it after removing any zeros it kept.
std::string minimal(std::string_view published_hex) {
    std::string digits = lower(published_hex.substr(2));
    // Text that is all zeros has no first digit and becomes "0x0", which is also what u256_text
    // gives for zero. Otherwise 0x00AB becomes 0xab.
    const auto first = digits.find_first_not_of('0');
    return "0x" + (first == std::string::npos ? std::string("0") : digits.substr(first));
}

TEST(AgentSigning, PublishedVectorsReproduce) {
    int signed_vectors = 0;
    for (const auto& v : published::kL1) {
        if (v.msgpack.empty()) continue;  // checked from the action records instead
        SCOPED_TRACE(v.name);
        const auto msgpack = bytes(v.msgpack);
        // Computed once per vector, ahead of the chain loop, because the chain plays no part in
        // the connection id.
        const eth::Hash32 cid =
            hypercore::utils::connection_id(msgpack, v.nonce, vault_of(v.vault), v.expires_after);
        EXPECT_EQ(to_hex_prefixed(cid), v.connection_id);

        for (const auto& [chain, expected] : {std::pair{Chain::Mainnet, v.mainnet}, std::pair{Chain::Testnet, v.testnet}}) {
            if (!expected) continue;
            SCOPED_TRACE(hypercore::to_string(chain));
            const eth::Hash32 digest = hypercore::utils::agent_digest(cid, chain);
            EXPECT_EQ(to_hex_prefixed(digest), expected->digest);

            // The digest comes from our own code and not from the vector, so an error in an
            // earlier step also shows up in the signature.
            const auto sig = hypercore::utils::sign_digest(key_of(v.key), digest);
            ASSERT_TRUE(sig.ok());
            EXPECT_EQ(hypercore::types::u256_text(sig->r), minimal(expected->r));
            EXPECT_EQ(hypercore::types::u256_text(sig->s), minimal(expected->s));
            EXPECT_EQ(sig->v, expected->v);

            const auto signer = hypercore::utils::recover_signer(digest, *sig);
            ASSERT_TRUE(signer.has_value());
            EXPECT_EQ(signer->to_hex(), lower(v.signer));
            ++signed_vectors;
        }
    }
    EXPECT_EQ(signed_vectors, 20);  // ten actions, each on both chains
}

TEST(AgentSigning, KeysDeriveTheirPublishedAddresses) {
    for (const auto& v : published::kL1) {
        if (v.key.empty()) continue;
        EXPECT_EQ(key_of(v.key).address().to_hex(), lower(v.signer)) << v.name;
    }
}

// The chain first enters in agent_digest. That is what makes a signature for one chain differ from
// one for the other, even with the same action, nonce and key.
TEST(AgentSigning, ChainsShareConnectionIdButNotDigest) {
    const eth::Hash32 cid = hypercore::utils::connection_id(bytes("81a474797065a46e6f6f70"), 1700000000000ULL,
                                                            std::nullopt, std::nullopt);
    const auto main = hypercore::utils::agent_digest(cid, Chain::Mainnet);
    const auto test = hypercore::utils::agent_digest(cid, Chain::Testnet);
    EXPECT_NE(main, test);
    const auto key = key_of(published::kL1[0].key);
    const auto a = hypercore::utils::sign_digest(key, main);
    const auto b = hypercore::utils::sign_digest(key, main);
    const auto c = hypercore::utils::sign_digest(key, test);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);  // deterministic nonce
    EXPECT_NE(*a, *c);
}

// After the action bytes come 8 nonce bytes, high byte first, then 00 for no vault or 01 and its
// 20 bytes. An expiry adds 00 and 8 more bytes; without one nothing is written. So "neither" has a
// tail of 9 bytes, "vault" 29, "expiry" 18 and "both" 38.
TEST(AgentSigning, HashInputLayout) {
    const auto action = bytes("81a474797065a46e6f6f70");
    eth::Address::Bytes vault_bytes{};
    vault_bytes.fill(0xab);
    const eth::Address vault(vault_bytes);
    struct Case {
        const char* name;
        std::optional<eth::Address> vault;
        std::optional<std::uint64_t> expires;
        std::string tail;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, "0000018bcfe5680000"},
        {"vault", vault, std::nullopt, "0000018bcfe5680001abababababababababababababababababababab"},
        {"expiry", std::nullopt, 1700000000000ULL, "0000018bcfe568000000" "0000018bcfe56800"},
        {"both", vault, 0x0102030405060708ULL,
         "0000018bcfe5680001abababababababababababababababababababab000102030405060708"},
    };
    for (const auto& c : cases) {
        const auto input = hypercore::utils::connection_id_input(action, 1700000000000ULL, c.vault, c.expires);
        const std::string hex = eth::to_hex(input);
        EXPECT_EQ(hex, "81a474797065a46e6f6f70" + c.tail) << c.name;
    }
}

// For a valid s, the order minus s is valid too, so the lower of the two has to be chosen to give
// one fixed form. The key is random on each run, and the digests are the same 64.
TEST(AgentSigning, SignaturesAreLowSWithV27Or28) {
    // n / 2 for secp256k1.
    const auto half = bytes("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
    const auto key = eth::PrivateKey::generate();
    for (std::uint64_t i = 0; i < 64; ++i) {
        const auto digest = eth::keccak256(fmt::format("digest {}", i));
        const auto sig = hypercore::utils::sign_digest(key, digest);
        ASSERT_TRUE(sig.ok());
        EXPECT_TRUE(sig->v == 27 || sig->v == 28);
        // Both arrays are 32 bytes with the high byte first, so comparing them byte by byte
        // compares the numbers; the second part admits s equal to the half.
        EXPECT_TRUE(std::lexicographical_compare(sig->s.begin(), sig->s.end(), half.begin(), half.end()) ||
                    std::equal(sig->s.begin(), sig->s.end(), half.begin()));
        EXPECT_EQ(hypercore::utils::recover_signer(digest, *sig), key.address());
    }
}

TEST(AgentSigning, U256TextDropsLeadingZeros) {
    std::array<std::uint8_t, 32> v{};
    EXPECT_EQ(hypercore::types::u256_text(v), "0x0");
    v.fill(0xff);
    EXPECT_EQ(hypercore::types::u256_text(v), "0x" + std::string(64, 'f'));
    v[0] = 0x0f;  // top four bits zero: 63 digits
    EXPECT_EQ(hypercore::types::u256_text(v), "0x" + std::string(63, 'f'));
    // The zero byte vanishes and 01 gives the single digit 1, leaving 30 bytes of ff, which are 60
    // digits.
    v[0] = 0x00;
    v[1] = 0x01;
    EXPECT_EQ(hypercore::types::u256_text(v), "0x1" + std::string(60, 'f'));
}

TEST(PrivateKey, NeverShowsItself) {
    const auto key = key_of(published::kL1[0].key);
    // The 0x is cut off so that the search below would also find the digits printed without a
    // prefix.
    const std::string secret = key.expose_secret_hex().substr(2);
    EXPECT_EQ(fmt::format("{}", key), "PrivateKey(<redacted>)");
    // A failed EXPECT_EQ on keys prints them through this route, which is separate from the fmt
    // formatter.
    EXPECT_EQ(::testing::PrintToString(key), "PrivateKey(<redacted>)");
    EXPECT_EQ(fmt::format("{}", key).find(secret), std::string::npos);
    // Mentions no key digits in what it refuses.
    EXPECT_FALSE(eth::PrivateKey::from_hex("0x12").has_value());
    EXPECT_FALSE(eth::PrivateKey::from_hex(std::string(64, '0')).has_value());  // zero
    EXPECT_FALSE(eth::PrivateKey::from_hex(std::string(64, 'f')).has_value());  // above the order
    EXPECT_FALSE(eth::PrivateKey::from_hex(std::string(63, '1') + "g").has_value());
}

TEST(PrivateKey, MovedFromKeyIsWiped) {
    auto key = key_of(published::kL1[0].key);
    // Taken before the move, since afterwards the source no longer holds the key.
    const auto address = key.address();
    eth::PrivateKey moved(std::move(key));
    EXPECT_EQ(moved.address(), address);
    EXPECT_TRUE(std::all_of(key.secret().begin(), key.secret().end(), [](std::uint8_t b) { return b == 0; }));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
