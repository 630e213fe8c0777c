#include "exchange/eth/hex.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quandrel::eth {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each byte as a hex digit, or -1.
constexpr auto kDigitValues = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9') t[c] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f') t[c] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') t[c] = static_cast<signed char>(c - 'A' + 10);
        else t[c] = -1;
    }
    return t;
}();

int digit_value(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string to_hex_prefixed(std::span<const std::uint8_t> bytes) { return "0x" + to_hex(bytes); }

bool decode_hex(std::string_view digits, std::span<std::uint8_t> out) {
    if (digits.size() != 2 * out.size()) return false;
    const char* p = digits.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen digits at a time: each byte is a digit or, with its case bit set, a letter a-f;
    // pairs are joined as (first << 4) | second and packed to eight bytes. A tail of fewer than
    // eight bytes is done as the last eight again (overlapping bytes get the same values).
    for (; i < out.size() && out.size() >= 8; i += 8) {
        if (i + 8 > out.size()) i = out.size() - 8;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
        const __m128i value = _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                                           _mm_andnot_si128(digit, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
        const __m128i joined = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4),
                                            _mm_srli_epi16(value, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + i), _mm_packus_epi16(joined, joined));
    }
#endif
    int bad = 0;
    for (; i < out.size(); ++i) {
        const int hi = digit_value(p[2 * i]);
        const int lo = digit_value(p[2 * i + 1]);
        bad |= hi | lo;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return bad >= 0;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    if (!decode_hex(text, out)) return std::nullopt;
    return out;
}

}  // namespace quandrel::eth
