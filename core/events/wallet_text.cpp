/*
 * Builds the fixed-size "0x" plus lower-case hex form of a wallet address, either from raw bytes
 * or from text already in that form. With SSE2 the first 16 bytes are converted in one step and a
 * table handles the rest; without it the table handles every byte, with the same result.
 */
#include "core/events/wallet_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::events {

namespace {

// The two lower-case hex digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0f]};
    return pairs;
}();

}  // namespace

std::optional<WalletText> WalletText::from_address(const quandrel::eth::Address& address) {
    if (address.is_zero()) return std::nullopt;
    WalletText w;
    w.chars_[0] = '0';
    w.chars_[1] = 'x';
    char* out = w.chars_.data() + 2;
    const auto& bytes = address.bytes();
    std::size_t i = 0;
#if defined(__SSE2__)
    // The first 16 bytes as 32 digits at once: each byte's high and low half side by side, then
    // '0' added to each, and the distance from '9' + 1 to 'a' to those above 9.
    static_assert(sizeof(bytes) >= 16);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    const __m128i mask = _mm_set1_epi8(0x0f);
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask removes
    // them. Byte 0xa7 gives high 10 and low 7.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), mask);
    const __m128i low = _mm_and_si128(v, mask);
    const auto digits = [](__m128i halves) {
        // The extra distance is 97 - 48 - 10 = 39, so 10 becomes 10 + 48 + 39 = 97, 'a', while 7
        // becomes 55, '7'.
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(halves, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
        return _mm_add_epi8(_mm_add_epi8(halves, _mm_set1_epi8('0')), letters);
    };
    // Interleaving puts each high digit before its low one: bytes 0 to 7 here, 8 to 15 next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
    out += 32;
    i = 16;
#endif
    for (; i < bytes.size(); ++i) {
        std::memcpy(out, kHexPairs[static_cast<std::uint8_t>(bytes[i])].data(), 2);
        out += 2;
    }
    return w;
}

std::optional<WalletText> WalletText::from_text(std::string_view text) {
    // The size test comes first so that the two index reads stay in range.
    if (text.size() != kSize || text[0] != '0' || text[1] != 'x') return std::nullopt;
    WalletText w;
    for (std::size_t i = 0; i < kSize; ++i) {
        const char c = text[i];
        // Upper-case digits are refused, not converted, so equal addresses have equal text.
        if (i >= 2 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        w.chars_[i] = c;
    }
    return w;
}

}  // namespace kelvane::events
