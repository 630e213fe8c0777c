// SipHash-1-3 with a 128-bit result: one compression round per 8-byte word, three finalisation
// rounds. Used to place and find the embedded page files in their perfect-hash map; header-only
// so that the build-time generator and the program compute the same hash.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::shell {

struct Hash128 {
    std::uint64_t low;
    std::uint64_t high;
};

namespace detail {
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

inline std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
}  // namespace detail

// SipHash-c-d with the 128-bit output; the maps use c = 1, d = 3.
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                       k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = detail::read_le64(p + i);
        s.v3 ^= m;
        for (int r = 0; r < C; ++r) s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t i = 0; i < n % 8; ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
    s.v3 ^= last;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xee;
    for (int r = 0; r < D; ++r) s.round();
    const std::uint64_t low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    for (int r = 0; r < D; ++r) s.round();
    const std::uint64_t high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return Hash128{low, high};
}

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return siphash128<1, 3>(k0, k1, data);
}

// The three values a perfect-hash map needs of one key: the bucket selector g and the two
// displacement factors f1, f2.
struct PhfHashes {
    std::uint32_t g;
    std::uint32_t f1;
    std::uint32_t f2;
};

inline PhfHashes phf_hash(std::uint64_t build_key, std::string_view key) {
    const Hash128 h = siphash13_128(0, build_key, key);
    return PhfHashes{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                     static_cast<std::uint32_t>(h.high)};
}

// Slot of a key: (d2 + f1 * d1 + f2) mod 2^32, then mod the number of entries.
inline std::uint32_t phf_slot(const PhfHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t entries) {
    const std::uint32_t mixed = d2 + h.f1 * d1 + h.f2;  // unsigned: wraps modulo 2^32
    return mixed % entries;
}

}  // namespace platform::shell
