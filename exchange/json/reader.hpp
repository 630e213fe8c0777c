// The pull parser over JSON text.
//
// Reading rules: exactly one value with optional whitespace (space, tab, line feed, carriage
// return) around it; integers within the signed or unsigned 64-bit range exactly, every other
// number as a double; strings with the JSON escapes and UTF-8 validation; arrays and objects
// nested at most 128 levels deep where values are read (skipped values are walked without
// recursion). Errors carry the reader's message and, for text, " at line L column C": the column
// counts the bytes consumed on that line, so a peeked character is reported at its 1-based column.
//
// Most callers use the record framework (exchange/json/record.hpp) instead of this class.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exchange/json/error.hpp"
#include "exchange/json/number.hpp"

namespace quandrel::json {

class Value;

inline constexpr int kRecursionLimit = 128;

// A key that a reader expects next, prepared for comparing in place with the text: keys of at
// most seven bytes also as one word of the key's bytes and its closing quote, with the mask of
// those bytes (zero: the bytes are compared one by one).
struct ExpectedKey {
    std::string_view text;
    std::uint64_t word = 0;
    std::uint64_t mask = 0;

    static constexpr ExpectedKey of(std::string_view key) {
        ExpectedKey k{key};
        if (std::endian::native != std::endian::little || key.size() > 7) return k;
        for (std::size_t i = 0; i < key.size(); ++i)
            k.word |= std::uint64_t{static_cast<unsigned char>(key[i])} << (8 * i);
        k.word |= std::uint64_t{'"'} << (8 * key.size());
        k.mask = key.size() == 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (key.size() + 1))) - 1;
        return k;
    }
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

    // Skips whitespace; returns the next byte or -1 at the end of the text.
    int peek_ws() {
        // Every byte above the space is no whitespace: the usual case, decided by one compare.
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ')
            return static_cast<unsigned char>(text_[pos_]);
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++pos_;
            else return static_cast<unsigned char>(c);
        }
        return -1;
    }
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    void eat() { ++pos_; }

    // --- errors -------------------------------------------------------------------------------
    Error& error() { return error_; }
    const Error& error() const { return error_; }
    // The position after the last consumed byte, and that of the next byte.
    void position_here(std::size_t& line, std::size_t& column) const;
    // Records an error placed after the last consumed byte / at the next byte; returns false.
    bool fail_here(std::string message);
    bool fail_peek(std::string message);
    // Records an error; one without a position is placed after the last consumed byte.
    bool fail(Error e);
    // Places the recorded error after the last consumed byte when it has no position yet.
    void fix_position();

    // --- grammar pieces (serde-style; the caller has peeked the first byte) -----------------------
    // The rest of an identifier after its first byte has been eaten ("ull", "rue", "alse").
    bool parse_ident(std::string_view rest);
    // A number at '-' or a digit. Unsigned integers of at most 19 digits, most numbers of a feed,
    // are read here; everything else (signs, fractions, exponents, longer runs, errors) by the
    // full scan from the same position.
    bool parse_number(Number& out) {
        const char* const begin = text_.data() + pos_;
        const char* const end = text_.data() + text_.size();
        const char* p = begin;
        std::uint64_t v = 0;
        if (p < end && *p >= '1' && *p <= '9') {
            const char* const last = end - p > 19 ? p + 19 : end;
            do {
                v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
            } while (p < last && *p >= '0' && *p <= '9');
        } else if (p < end && *p == '0') {
            ++p;
        } else {
            return scan_number(true, &out);
        }
        if (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E'))
            return scan_number(true, &out);
        out = Number::from_u64(v);
        pos_ += static_cast<std::size_t>(p - begin);
        return true;
    }
    // A string whose opening quote has been eaten. The view points into the text or into the
    // reader's scratch buffer and stays valid until the next string is parsed.
    [[gnu::always_inline]] bool parse_string(std::string_view& out) {
        // Fast path: plain ASCII without escapes whose closing quote lies within the text, sixteen
        // bytes at a time while they last, then eight. In a word, the lowest byte flagged is always
        // a true stop (a quote, a backslash or a control character); only bytes above it may be
        // flagged falsely. Anything else is decided by the full loop.
        const char* data = text_.data();
        const std::size_t n = text_.size();
        std::size_t i = pos_;
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i quote = _mm_cmpeq_epi8(w, _mm_set1_epi8('"'));
            const __m128i backslash = _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'));
            const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(w, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
            const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(quote));
            // Bytes the fast path cannot take: escapes, control characters and non-ASCII bytes.
            const unsigned others =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(backslash, control), w)));
            if (quotes) {
                const unsigned first = quotes & (0u - quotes);
                if (others & (first - 1)) return parse_string_slow(out);
                const std::size_t end = i + static_cast<std::size_t>(__builtin_ctz(quotes));
                out = std::string_view(data + pos_, end - pos_);
                pos_ = end + 1;
                return true;
            }
            if (others) return parse_string_slow(out);
            i += 16;
        }
#endif
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        std::uint64_t high = 0;
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            const std::uint64_t q = w ^ (kOnes * '"');
            const std::uint64_t b = w ^ (kOnes * '\\');
            const std::uint64_t stop = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHigh;
            if (stop) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctzll(stop)) & ~7u;
                const std::size_t end = i + bit / 8;
                high |= w & ((std::uint64_t{1} << bit) - 1);
                if (data[end] != '"' || (high & kHigh)) break;
                out = std::string_view(data + pos_, end - pos_);
                pos_ = end + 1;
                return true;
            }
            high |= w;
            i += 8;
        }
        return parse_string_slow(out);
    }
    // Skips one value, checking its syntax but not its nesting depth nor number ranges.
    bool skip_value();
    // Reads one value into a generic value (nesting limited).
    bool parse_value(Value& out);
    // Describes the value at the cursor for an invalid-type error, consuming it, and records
    // "invalid type: ..., expected <expected>" placed after it. Always returns false.
    bool invalid_type_here(std::string_view expected);

    // Records "expected value", or "EOF while parsing a value" at the end, for the peeked byte c
    // where no value starts. Always returns false.
    bool fail_no_value(int c);

    // Opening and closing of arrays and objects. The usual cases are decided here; every other
    // case, errors included, by the out-of-line functions from the same position.
    // At '[' or '{': checks the nesting limit and eats the bracket.
    bool enter() {
        if (remaining_depth_ > 1) {
            --remaining_depth_;
            eat();
            return true;
        }
        return enter_slow();
    }
    void leave() { ++remaining_depth_; }
    // The next element of an array: has=false at ']' (not eaten).
    bool next_element(bool& first, bool& has) {
        const int c = peek_ws();
        if (c == ']') {
            has = false;
            return true;
        }
        if (first) {
            if (c != -1) {
                first = false;
                has = true;
                return true;
            }
        } else if (c == ',') {
            const std::size_t p = skip_ws_from(pos_ + 1);
            if (p < text_.size() && text_[p] != ']') {
                pos_ = p;
                has = true;
                return true;
            }
        }
        return next_element_slow(first, has);
    }
    // The next key of an object: has=false at '}' (not eaten).
    bool next_key(bool& first, bool& has, std::string_view& key) {
        const int c = peek_ws();
        if (c == '}') {
            has = false;
            return true;
        }
        if (first) {
            if (c == '"') {
                first = false;
                has = true;
                eat();
                return parse_string(key);
            }
        } else if (c == ',') {
            const std::size_t p = skip_ws_from(pos_ + 1);
            if (p < text_.size() && text_[p] == '"') {
                pos_ = p + 1;
                has = true;
                return parse_string(key);
            }
        }
        return next_key_slow(first, has, key);
    }
    // next_key for a caller that expects the key `expected` (which holds no quote, backslash or
    // control character): when the text has exactly that key next, it is taken without scanning
    // it as a string and `matched` is set; otherwise next_key decides.
    [[gnu::always_inline]] bool next_key_expecting(bool& first, bool& has, std::string_view& key,
                                                   const ExpectedKey& expected, bool& matched) {
        const int c = peek_ws();
        std::size_t p;
        if (c == '"' && first) {
            p = pos_ + 1;
        } else if (c == ',' && !first) {
            p = skip_ws_from(pos_ + 1);
            if (p >= text_.size() || text_[p] != '"') return next_key(first, has, key);
            ++p;
        } else {
            return next_key(first, has, key);
        }
        const std::size_t n = expected.text.size();
        bool same;
        if (expected.mask != 0 && text_.size() - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, text_.data() + p, 8);
            same = (w & expected.mask) == expected.word;
        } else {
            same = text_.size() - p > n && text_[p + n] == '"' && same_bytes(text_.data() + p, expected.text.data(), n);
        }
        if (same) {
            first = false;
            has = true;
            matched = true;
            key = text_.substr(p, n);
            pos_ = p + n + 1;
            return true;
        }
        return next_key(first, has, key);
    }
    // At the opening quote of a string (peeked, not eaten): when the string is exactly `expected`
    // (which holds no quote, backslash, control character nor non-ASCII byte), takes it whole
    // without scanning it and returns true; otherwise takes nothing.
    bool take_plain_string(std::string_view expected) {
        const std::size_t p = pos_ + 1;
        const std::size_t n = expected.size();
        if (text_.size() - pos_ > n + 1 && text_[p + n] == '"' && same_bytes(text_.data() + p, expected.data(), n)) {
            pos_ = p + n + 1;
            return true;
        }
        return false;
    }
    // Moves the cursor past `n` bytes that the caller has read in place (all within the text).
    void consume(std::size_t n) { pos_ += n; }
    bool colon() {
        if (peek_ws() == ':') {
            eat();
            return true;
        }
        return colon_slow();
    }
    bool end_seq() {
        if (peek_ws() == ']') {
            eat();
            return true;
        }
        return end_seq_slow();
    }
    bool end_map() {
        if (peek_ws() == '}') {
            eat();
            return true;
        }
        return end_map_slow();
    }
    // After a failed array or object: consume whitespace and the closing bracket as the normal
    // ending would, then place the error.
    void fail_close(char closing);
    // After the top-level value: only whitespace may follow.
    bool end_document();

    // The value of eight decimal digits at p, when all eight bytes are digits (in one word: every
    // byte's high half is 3, and adding 6 carries none of them past 9).
    static bool eight_digits(const char* p, std::uint64_t& out) {
        if constexpr (std::endian::native != std::endian::little) return false;
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((((w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4))) !=
            0x3333333333333333ULL)
            return false;
        w -= 0x3030303030303030ULL;
        w = w * 10 + (w >> 8);  // pairs of digits in every other byte
        w = (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
        out = static_cast<std::uint32_t>(w);
        return true;
    }

private:
    // Equal bytes, compared in words (keys are short; a call to memcmp costs more than the work).
    static bool same_bytes(const char* a, const char* b, std::size_t n) {
        if (n >= 8) {
            std::uint64_t x, y, diff = 0;
            for (std::size_t i = 0; i + 8 < n; i += 8) {
                std::memcpy(&x, a + i, 8);
                std::memcpy(&y, b + i, 8);
                diff |= x ^ y;
            }
            std::memcpy(&x, a + n - 8, 8);
            std::memcpy(&y, b + n - 8, 8);
            return (diff | (x ^ y)) == 0;
        }
        if (n >= 4) {
            std::uint32_t x, y, u, v;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            std::memcpy(&u, a + n - 4, 4);
            std::memcpy(&v, b + n - 4, 4);
            return ((x ^ y) | (u ^ v)) == 0;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    std::size_t skip_ws_from(std::size_t p) const {
        while (p < text_.size()) {
            const char c = text_[p];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++p;
            else break;
        }
        return p;
    }
    bool enter_slow();
    bool next_element_slow(bool& first, bool& has);
    bool next_key_slow(bool& first, bool& has, std::string_view& key);
    bool colon_slow();
    bool end_seq_slow();
    bool end_map_slow();
    bool parse_string_slow(std::string_view& out);
    bool scan_number(bool convert, Number* out);
    bool ignore_string();
    bool decode_hex4(unsigned& out);
    bool parse_unicode_escape(std::string& out);
    bool parse_value_at(Value& out, int c);
    bool fifteen_in_text(const char* p) const;
    void begin_string(Value& out, std::string_view s);
    void set_key(std::string& key, std::string_view s);
    bool parse_element(Value& out, int c);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = kRecursionLimit;
    std::string scratch_;
    std::string stack_;
    // The sizes of the last array and of the last object parsed into a generic value at each of
    // the first depths.
    static constexpr std::size_t kSizeHints = 8;
    std::uint32_t array_hint_[kSizeHints] = {};
    std::uint32_t object_hint_[kSizeHints] = {};
    Error error_;
};

}  // namespace quandrel::json
