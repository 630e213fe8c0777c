/*
 * Reads JSON text by recursive descent, with pos_ as the one cursor over text_. A method that
 * fails stores a message and its place in error_ and returns false, and its caller returns at
 * once. Containers follow a fixed order: enter, then next_element or next_key until has is false,
 * then leave, then end_seq or end_map to consume the closing bracket. parse_value builds a generic
 * value this way, while skip_value checks and drops one without recursion. Strings come back as
 * views into the text or into scratch_, so a view must be used before another string is read.
 */
#include "exchange/json/reader.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "exchange/json/value.hpp"

namespace quandrel::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingChars = "trailing characters";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursion = "recursion limit exceeded";

// Takes an int so that -1, which marks the end of the text, is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        std::size_t n;
        unsigned cp;
        // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they
        // are refused as lead bytes, as are stray continuation bytes 80 to BF.
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        else return false;
        // end - p counts the lead byte too, so n continuation bytes need a distance of at least n
        // + 1: E2 82 at the very end has distance 2 with n 2 and fails.
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // The bytes ED A0 80 pass the checks above but decode to D800, a surrogate, and fail here.
        // Two-byte forms need no test, since C2 80 already gives 0x80, the lowest value they may
        // hold.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

// Caps the remembered container sizes, so that one huge array does not make the next one at its
// depth reserve as much.
constexpr std::size_t kMaxSizeHint = 1024;

}  // namespace

// ----- errors -------------------------------------------------------------------------------------

void Reader::position_here(std::size_t& line, std::size_t& column) const {
    std::size_t i = pos_ > text_.size() ? text_.size() : pos_;
    std::size_t start = 0;
    line = 1;
    for (std::size_t k = 0; k < i; ++k) {
        if (text_[k] == '\n') {
            ++line;
            start = k + 1;
        }
    }
    // Counts bytes, not characters: a two-byte UTF-8 letter moves the column by two.
    column = i - start;
}

// For errors found after consuming the byte at fault: the place is that of the last consumed byte.
// Returns false so that callers can return its result directly.
bool Reader::fail_here(std::string message) {
    error_ = Error{std::move(message)};
    position_here(error_.line, error_.column);
    return false;
}

// For errors found by peeking: the byte at fault is counted as if consumed, then pos_ is put back.
// For "[x" with pos_ 1 the error is at column 2; at the end of the text there is no byte to count.
bool Reader::fail_peek(std::string message) {
    std::size_t saved = pos_;
    if (pos_ < text_.size()) ++pos_;
    fail_here(std::move(message));
    pos_ = saved;
    return false;
}

// Takes an error built elsewhere. A place it already carries is kept, as it is nearer to the cause
// than the current position.
bool Reader::fail(Error e) {
    error_ = std::move(e);
    fix_position();
    return false;
}

void Reader::fix_position() {
    if (!error_.has_position()) position_here(error_.line, error_.column);
}

// ----- grammar ------------------------------------------------------------------------------------

bool Reader::fail_no_value(int c) { return fail_peek(c == -1 ? kEofValue : kExpectedValue); }

// The caller has consumed the first letter. A wrong byte is consumed before the failure, so the
// column names it: "nulx" fails at column 4. What follows the word is not looked at; "nullx"
// passes here and is left to the next grammar step.
bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail_here(kEofValue);
        char c = text_[pos_++];
        if (c != expected) return fail_here(kExpectedIdent);
    }
    return true;
}

// The number grammar of JSON with the reader's errors. With convert, the value is produced:
// integers within 64 bits exactly, everything else as the correctly rounded double.
bool Reader::scan_number(bool convert, Number* out) {
    // Kept before the sign, because from_chars may later read the whole literal again from here.
    const std::size_t start = pos_;
    bool positive = true;
    if (peek() == '-') {
        eat();
        positive = false;
    }
    if (pos_ >= text_.size()) return fail_here(kEofValue);
    char first = text_[pos_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
        // A leading zero must stand alone before the point or exponent: "0" and "0.5" are numbers,
        // "01" is not.
        if (is_digit(peek())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        // Nineteen digits always fit 64 bits; only longer runs are checked for overflow.
        const char* p = text_.data() + pos_;
        const char* const end = text_.data() + text_.size();
        // The first digit is already in significand, so eighteen more make nineteen. The minimum
        // keeps the bound inside the text, and with it the eight-byte reads below.
        const char* const unchecked = p + std::min<std::size_t>(18, static_cast<std::size_t>(end - p));
        std::uint64_t eight;
        while (unchecked - p >= 8 && Reader::eight_digits(p, eight)) {
            significand = significand * 100000000 + eight;
            p += 8;
        }
        while (p < unchecked && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
        while (p < end && is_digit(*p)) {
            std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
            // Asks whether significand * 10 + d would pass the maximum, without computing it. With
            // 1844674407370955161, d = 5 just fits and gives UINT64_MAX, while d = 6 lowers the
            // quotient by one and sets overflow. The remaining digits are still consumed.
            if (!overflow && significand > (UINT64_MAX - d) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + d;
            ++p;
        }
        pos_ = static_cast<std::size_t>(p - text_.data());
    } else {
        return fail_here(kInvalidNumber);
    }
    // An integer too long for 64 bits is converted from its text as a double, like a literal with
    // a point or exponent.
    bool is_float = overflow;
    if (peek() == '.') {
        is_float = true;
        eat();
        std::size_t digits = 0;
        while (is_digit(peek())) {
            eat();
            ++digits;
        }
        // "1." at the end of the text is an unfinished value; "1.x" is an invalid number.
        if (digits == 0) return at_end() ? fail_peek(kEofValue) : fail_peek(kInvalidNumber);
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (pos_ >= text_.size()) return fail_here(kEofValue);
        char c = text_[pos_++];
        if (!is_digit(c)) return fail_here(kInvalidNumber);
        while (is_digit(peek())) eat();
    }
    // Without convert only the grammar is checked and out may be null. The range is not tested, so
    // a skipped "1e999" is accepted where a converted one fails.
    if (!convert) return true;
    if (!is_float) {
        // Integers have no negative zero, so "-0" becomes the double -0.0. Negative values down to
        // -9223372036854775808 stay exact; below that they become doubles.
        if (positive) {
            *out = Number::from_u64(significand);
        } else if (significand == 0) {
            *out = Number::from_f64(-0.0);
        } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            Number n;
            n.kind = Number::Kind::I64;
            // The subtraction is done unsigned, where wrapping is defined. For 2^63 it yields 2^63
            // again, which converts to INT64_MIN; negating a signed value could not reach that
            // number.
            n.i = static_cast<std::int64_t>(0 - significand);
            *out = n;
        } else {
            *out = Number::from_f64(-static_cast<double>(significand));
        }
        return true;
    }
    double d = 0;
    const char* b = text_.data() + start;
    const char* e = text_.data() + pos_;
    auto res = std::from_chars(b, e, d);
    // from_chars reports too large and too small with the same code and leaves d unset, so the
    // literal itself has to tell them apart.
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow fails; underflow gives a signed zero. Decide by the decimal magnitude.
        std::string_view lit(b, static_cast<std::size_t>(e - b));
        long long exp10 = 0;
        auto epos = lit.find_first_of("eE");
        if (epos != std::string_view::npos) {
            std::size_t k = epos + 1;
            bool neg = false;
            // The grammar scan has made sure that a digit follows the optional sign, so these
            // reads stay inside the literal.
            if (lit[k] == '+' || lit[k] == '-') neg = lit[k++] == '-';
            for (; k < lit.size(); ++k) {
                // Digits stop counting once the exponent reaches 10^8, so exp10 stays below 10^9
                // and cannot overflow however long the exponent is.
                if (exp10 < 100000000) exp10 = exp10 * 10 + (lit[k] - '0');
            }
            if (neg) exp10 = -exp10;
        }
        std::string_view mant = lit.substr(positive ? 0 : 1, epos == std::string_view::npos ? std::string_view::npos : epos - (positive ? 0 : 1));
        long long int_digits = 0, leading_frac_zeros = 0;
        auto dot = mant.find('.');
        std::string_view ip = mant.substr(0, dot);
        std::size_t nz = ip.find_first_not_of('0');
        if (nz != std::string_view::npos) int_digits = static_cast<long long>(ip.size() - nz);
        else if (dot != std::string_view::npos) {
            std::string_view fp = mant.substr(dot + 1);
            std::size_t f = fp.find_first_not_of('0');
            leading_frac_zeros = static_cast<long long>(f == std::string_view::npos ? fp.size() : f);
        }
        // The power of ten of the first nonzero digit. "12e400" has two integer digits and gives
        // 401, out of range; "0.001e-400" has two zeros after the point and gives -403, which
        // becomes zero.
        long long magnitude = int_digits > 0 ? exp10 + int_digits - 1 : exp10 - leading_frac_zeros - 1;
        if (magnitude > 0) return fail_here(kOutOfRange);
        d = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || res.ptr != e) {
        return fail_here(kInvalidNumber);
    }
    *out = Number::from_f64(d);
    return true;
}

bool Reader::decode_hex4(unsigned& out) {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail_here(kEofString);
    }
    unsigned v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(k)]));
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
    }
    // All four bytes are consumed before a bad digit is reported, so the place is after the fourth
    // whichever one was wrong.
    pos_ += 4;
    if (!ok) return fail_here(kInvalidEscape);
    out = v;
    return true;
}

bool Reader::parse_unicode_escape(std::string& out) {
    unsigned n;
    if (!decode_hex4(n)) return false;
    // A trailing surrogate cannot come first; it gets the same message as a leading one without
    // its partner.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        platform::append_utf8(out, n);
        return true;
    }
    if (at_end()) return fail_here(kEofString);
    if (text_[pos_] != '\\') {
        // The unexpected byte is consumed so that the error's column includes it.
        eat();
        return fail_here(kUnexpectedEndOfHex);
    }
    eat();
    if (at_end()) return fail_here(kEofString);
    if (text_[pos_] != 'u') {
        eat();
        return fail_here(kUnexpectedEndOfHex);
    }
    eat();
    unsigned n2;
    if (!decode_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(kLoneSurrogate);
    platform::append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Entered after the opening quote; success leaves pos_ after the closing one. Without escapes
// `out` is a view into the text. With escapes it is a view of scratch_, which the next string with
// escapes overwrites.
bool Reader::parse_string_slow(std::string_view& out) {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    const char* data = text_.data();
    // Fast path: no escapes. Eight bytes at a time while none of them ends the run (a quote, a
    // backslash or a control character); UTF-8 is checked only when a byte above 0x7F was seen.
    std::size_t i = pos_;
    // Collects the OR of the bytes passed, so one test at the end tells whether any was above
    // 0x7F.
    std::uint64_t high_bits = 0;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, because data + i may have any alignment.
        std::memcpy(&w, data + i, 8);
        const std::uint64_t q = w ^ (kOnes * '"');
        const std::uint64_t b = w ^ (kOnes * '\\');
        // Each term sets a byte's top bit where that byte ends the run. A quote makes its byte of
        // q zero, and 0 - 1 gives 0xFF, top bit set; 'A' gives 0x63 in q, and 0x62 & ~0x63 leaves
        // the top bit clear. In the third term bytes from 0x80 up are masked out by ~w.
        const std::uint64_t stop = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
        if (stop & kHigh) break;  // may flag a byte that does not stop; the byte loop decides
        high_bits |= w;
        i += 8;
    }
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high_bits |= c;
        ++i;
    }
    if (i < n && data[i] == '"') {
        pos_ = i + 1;
        out = text_.substr(start, i - start);
        // pos_ is already past the closing quote, so the error is placed there and not at the bad
        // byte.
        if ((high_bits & kHigh) && !valid_utf8(out)) return fail_here(kInvalidCodePoint);
        return true;
    }
    // The run without escapes found so far is copied once, and the loop continues from the byte
    // that ended it.
    scratch_.assign(data + start, i - start);
    pos_ = i;
    for (;;) {
        if (pos_ >= n) return fail_here(kEofString);
        unsigned char c = static_cast<unsigned char>(data[pos_]);
        if (c == '"') {
            ++pos_;
            // Checked over the whole decoded string, so a UTF-8 sequence cut in two by an escape
            // is refused as well.
            if (!valid_utf8(scratch_)) return fail_here(kInvalidCodePoint);
            out = scratch_;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= n) return fail_here(kEofString);
            // The letter is consumed before it is judged, so the column of an invalid escape
            // includes it.
            char e = data[pos_++];
            switch (e) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u':
                    if (!parse_unicode_escape(scratch_)) return false;
                    break;
                default: return fail_here(kInvalidEscape);
            }
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            return fail_here(kControl);
        }
        // The byte at pos_ has just been found to be ordinary, so this run holds at least one byte
        // and the outer loop always advances.
        std::size_t j = pos_;
        while (j < n) {
            unsigned char d = static_cast<unsigned char>(data[j]);
            if (d == '"' || d == '\\' || d < 0x20) break;
            ++j;
        }
        scratch_.append(data + pos_, j - pos_);
        pos_ = j;
    }
}

bool Reader::ignore_string() {
    const std::size_t n = text_.size();
    for (;;) {
        while (pos_ < n) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ >= n) return fail_here(kEofString);
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= n) return fail_here(kEofString);
            char e = text_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u': {
                    unsigned v;
                    if (!decode_hex4(v)) return false;
                    break;
                }
                default: return fail_here(kInvalidEscape);
            }
            continue;
        }
        ++pos_;
        return fail_here(kControl);
    }
}

// Open brackets are kept in stack_ instead of on the call stack, so nesting here does not count
// against remaining_depth_. enclosing holds the innermost open container and stack_ those around
// it. Each round of the outer loop reads a scalar or an opening bracket, then the punctuation up
// to the next value.
bool Reader::skip_value() {
    stack_.clear();
    char enclosing = 0;
    for (;;) {
        int c = peek_ws();
        char frame = 0;
        switch (c) {
            case -1: return fail_peek(kEofValue);
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '"': eat(); if (!ignore_string()) return false; break;
            case '[': case '{':
                // The container around the new one moves to stack_, to be popped when the new one
                // closes.
                if (enclosing) stack_ += enclosing;
                enclosing = 0;
                eat();
                frame = static_cast<char>(c);
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (!scan_number(false, nullptr)) return false;
                    break;
                }
                return fail_peek(kExpectedValue);
        }
        // Right after an opening bracket a comma is refused but a closing bracket is fine; after a
        // finished value either may follow.
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!stack_.empty()) {
            accept_comma = true;
            frame = stack_.back();
            stack_.pop_back();
        } else {
            // A scalar outside any container is the whole value.
            return true;
        }
        for (;;) {
            int d = peek_ws();
            if (d == ',' && accept_comma) {
                eat();
                // A value or key must follow the comma: "[1,]" leaves the loop here and fails at
                // the bracket with "expected value".
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                if (stack_.empty()) return true;
                frame = stack_.back();
                stack_.pop_back();
                accept_comma = true;
                // The closed container is itself a finished value of its parent, so the loop goes
                // on with the parent's punctuation. This is how "]]}" is consumed in one stay.
                continue;
            }
            if (d == -1) return fail_peek(frame == '[' ? kEofList : kEofObject);
            if (accept_comma) return fail_peek(frame == '[' ? kListCommaOrEnd : kObjectCommaOrEnd);
            break;
        }
        // In an object the key and colon are consumed here, so the outer loop starts at a value in
        // either kind of container.
        if (frame == '{') {
            int d = peek_ws();
            if (d == '"') eat();
            else if (d == -1) return fail_peek(kEofObject);
            else return fail_peek(kKeyMustBeString);
            if (!ignore_string()) return false;
            d = peek_ws();
            if (d == ':') eat();
            else if (d == -1) return fail_peek(kEofObject);
            else return fail_peek(kExpectedColon);
        }
        enclosing = frame;
    }
}

// Consumes the opening bracket and takes one level of depth, which the caller gives back with
// leave(). A refusal restores the count itself, so leave() must not follow a failed call.
bool Reader::enter_slow() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return fail_peek(kRecursion);
    }
    eat();
    return true;
}

// Moves to the next element and leaves its first byte unread. At the end has becomes false and the
// bracket stays for end_seq. first starts true and is cleared by the first element, after which a
// comma is required.
bool Reader::next_element_slow(bool& first, bool& has) {
    int c = peek_ws();
    if (c == ']') {
        has = false;
        return true;
    }
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == -1) {
        return fail_peek(kEofList);
    } else if (first) {
        // A comma in first place also comes this way: "[," reports an element, and reading its
        // value then fails at the comma.
        first = false;
    } else {
        return fail_peek(kListCommaOrEnd);
    }
    // c is now the byte after the comma, so a bracket means "[1,]"; an empty array has returned
    // above.
    if (c == ']') return fail_peek(kTrailingComma);
    if (c == -1) return fail_peek(kEofValue);
    has = true;
    return true;
}

// As next_element_slow, but the key is read too and the colon is left for colon(). The key may be
// a view of scratch_, so callers must copy or use it before reading the member's value.
bool Reader::next_key_slow(bool& first, bool& has, std::string_view& key) {
    int c = peek_ws();
    if (c == '}') {
        has = false;
        return true;
    }
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == -1) {
        return fail_peek(kEofObject);
    } else if (first) {
        first = false;
    } else {
        return fail_peek(kObjectCommaOrEnd);
    }
    if (c == '"') {
        eat();
        has = true;
        return parse_string(key);
    }
    // Reached after a comma, as in {"a":1,}; an object that ends properly has returned above.
    if (c == '}') return fail_peek(kTrailingComma);
    if (c == -1) return fail_peek(kEofValue);
    return fail_peek(kKeyMustBeString);
}

bool Reader::colon_slow() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return true;
    }
    return fail_peek(c == -1 ? kEofObject : kExpectedColon);
}

// After has turned false the bracket is next. A caller that stops earlier, having read as many
// elements as it wants, may meet a comma here.
bool Reader::end_seq_slow() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        eat();
        // With two elements taken from "[1,2,3]" the 3 gives "trailing characters"; "[1,2,]" gives
        // "trailing comma".
        return fail_peek(peek_ws() == ']' ? kTrailingComma : kTrailingChars);
    }
    return fail_peek(c == -1 ? kEofList : kTrailingChars);
}

bool Reader::end_map_slow() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') return fail_peek(kTrailingComma);
    return fail_peek(c == -1 ? kEofObject : kTrailingChars);
}

// Places an error that has no position yet, stepping over the container's closing bracket first if
// it is next. A missing field noticed after the last member of {"a":1} is thus reported at column
// 7, the end of the object.
void Reader::fail_close(char closing) {
    if (!error_.has_position()) {
        int c = peek_ws();
        if (c == closing) eat();
        fix_position();
    }
}

// Whitespace may follow the document, but nothing else.
bool Reader::end_document() {
    if (peek_ws() != -1) return fail_peek(kTrailingChars);
    return true;
}

// Builds the error for a value of the wrong type. A scalar is read in full so that the message can
// quote it, and a syntax error inside it takes precedence. Arrays and objects are named without
// being entered, so the place is before their bracket: "[1]" reports column 0, "true" column 4.
bool Reader::invalid_type_here(std::string_view expected) {
    int c = peek_ws();
    Unexpected u;
    std::string_view s;
    Number num;
    switch (c) {
        case 'n': eat(); if (!parse_ident("ull")) return false; u = Unexpected::null(); break;
        case 't': eat(); if (!parse_ident("rue")) return false; u = Unexpected::boolean(true); break;
        case 'f': eat(); if (!parse_ident("alse")) return false; u = Unexpected::boolean(false); break;
        case '"': eat(); if (!parse_string(s)) return false; u = Unexpected::str(s); break;
        case '[': u = Unexpected::seq(); break;
        case '{': u = Unexpected::map(); break;
        default:
            if (c == '-' || is_digit(c)) {
                if (!parse_number(num)) return false;
                if (num.kind == Number::Kind::U64) u = Unexpected::unsigned_int(num.u);
                else if (num.kind == Number::Kind::I64) u = Unexpected::signed_int(num.i);
                else u = Unexpected::floating(num.f);
                break;
            }
            return fail_peek(c == -1 ? kEofValue : kExpectedValue);
    }
    return fail(invalid_type(u, expected));
}

// Reads one value and leaves what follows it to the caller; end_document checks that nothing does.
bool Reader::parse_value(Value& out) {
    // Parsed aside: a failure leaves `out` as it was.
    Value v;
    if (!parse_value_at(v, peek_ws())) return false;
    out = std::move(v);
    return true;
}

// Whether fifteen bytes can be read at `p` within the text (a string the reader returned lies in
// the text or in its scratch buffer).
[[gnu::always_inline]] inline bool Reader::fifteen_in_text(const char* p) const {
    // The view may lie in scratch_, and ordering pointers into different buffers is unspecified,
    // so the addresses are compared as integers. In a text of 20 bytes a string at offset 5
    // passes, 5 + 15 being 20, and one at offset 6 does not.
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(text_.data());
    return at >= begin && at - begin + 15 <= text_.size();
}

// A new value's string from a view the reader returned.
[[gnu::always_inline]] inline void Reader::begin_string(Value& out, std::string_view s) {
    // Length alone does not decide: a short string near the end of the text, or one in scratch_,
    // may not have fifteen readable bytes behind its start.
    if (s.size() < 16 && fifteen_in_text(s.data())) out.begin_short_string(s.data(), s.size());
    else out.begin_string(s);
}

// A new member's key (empty) from a view the reader returned.
[[gnu::always_inline]] inline void Reader::set_key(std::string& key, std::string_view s) {
    if (s.size() < 16 && fifteen_in_text(s.data())) {
        // A short string owns no block: it is ended and begun again as the fixed-size copy.
        key.~basic_string();
        ::new (static_cast<void*>(&key)) std::string(s.data(), 15);
        // Cuts off the bytes copied beyond the key: "px" arrives with the thirteen bytes after it
        // and is cut back to two.
        key.erase(s.size());
    } else {
        key.assign(s.data(), s.size());
    }
}

// An element or member value: strings and numbers, most of a document's values, are read here
// without a call; everything else by parse_value_at.
[[gnu::always_inline]] inline bool Reader::parse_element(Value& out, int c) {
    // c must be the unread byte at pos_, as peek_ws returns it.
    if (c == '"') {
        eat();
        std::string_view s;
        if (!parse_string(s)) return false;
        // Stored at once, since a later string may overwrite the scratch buffer behind s.
        begin_string(out, s);
        return true;
    }
    if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        out.begin_number(n);
        return true;
    }
    return parse_value_at(out, c);
}

bool Reader::parse_value_at(Value& out, int c) {
    // `out` holds null here: a fresh value from parse_value() or a container's new slot.
    switch (c) {
        case -1: return fail_peek(kEofValue);
        // `out` is null already, so checking the word is enough.
        case 'n': eat(); if (!parse_ident("ull")) return false; return true;
        case 't': eat(); if (!parse_ident("rue")) return false; out.begin_bool(true); return true;
        case 'f': eat(); if (!parse_ident("alse")) return false; out.begin_bool(false); return true;
        case '"': {
            eat();
            std::string_view s;
            if (!parse_string(s)) return false;
            begin_string(out, s);
            return true;
        }
        case '[': {
            if (!enter()) return false;
            // Arrays, and objects, at one depth tend to have the size of the one before them (rows
            // of a table): that size is reserved first, so they rarely grow element by element.
            const std::size_t depth = static_cast<std::size_t>(kRecursionLimit - remaining_depth_);
            Array& arr = out.begin_array();
            // Deeper levels have no remembered size and grow as they fill.
            if (depth < kSizeHints) arr.reserve(array_hint_[depth]);
            bool first = true, has = false, ok = true;
            while ((ok = next_element(first, has)) && has) {
                // The slot is added first and filled in place, so nothing is moved afterwards.
                // Nested reading works inside the slot and does not grow arr, which keeps the
                // reference valid. A slot left half filled by a failure goes with out.reset().
                if (!(ok = parse_element(arr.emplace_back(), peek_ws()))) break;
            }
            // Done before ok is looked at, so the depth count is restored on failure too.
            leave();
            // Called only after success, so that it cannot replace the first error with one of its
            // own.
            if (ok) ok = end_seq();
            if (!ok) {
                out.reset();
                return false;
            }
            if (depth < kSizeHints) array_hint_[depth] = static_cast<std::uint32_t>(std::min<std::size_t>(arr.size(), kMaxSizeHint));
            // A hint far above the size is given back at once, so that no input can make the
            // reservations outweigh what it holds.
            if (arr.capacity() > 2 * arr.size() + 8) arr.shrink_to_fit();
            return true;
        }
        case '{': {
            if (!enter()) return false;
            const std::size_t depth = static_cast<std::size_t>(kRecursionLimit - remaining_depth_);
            Object& obj = out.begin_object();
            if (depth < kSizeHints) obj.reserve(object_hint_[depth]);
            bool first = true, has = false, ok = true;
            std::string_view key;
            // next_key, with its usual case read here: a quote right at the first key, or a comma
            // and a quote right after it at the next. Every other case, the end of the object and
            // errors included, is next_key's from the same position.
            const auto member_key = [&]() [[gnu::always_inline]] {
                const char* d = text_.data();
                // The test of pos_ + 1 covers the look at the byte after the comma. Whitespace is
                // not skipped here, so a comma, a space and a quote go to next_key.
                if (pos_ + 1 < text_.size() && (first ? d[pos_] == '"' : d[pos_] == ',' && d[pos_ + 1] == '"')) {
                    // Steps past the quote as well, because parse_string starts after it.
                    pos_ += first ? 1 : 2;
                    first = false;
                    has = true;
                    return parse_string(key);
                }
                return next_key(first, has, key);
            };
            while ((ok = member_key()) && has) {
                // Members are appended without a search for the key, so {"a":1,"a":2} keeps both,
                // in order.
                Member& m = obj.emplace_back();
                // Copied before the value is read, as a string value with escapes would overwrite
                // a key held in scratch_.
                set_key(m.key, key);
                if (!(ok = colon())) break;
                if (!(ok = parse_element(m.value, peek_ws()))) break;
            }
            leave();
            if (ok) ok = end_map();
            if (!ok) {
                out.reset();
                return false;
            }
            if (depth < kSizeHints) object_hint_[depth] = static_cast<std::uint32_t>(std::min<std::size_t>(obj.size(), kMaxSizeHint));
            // A hint far above the size is given back at once, so that no input can make the
            // reservations outweigh what it holds.
            if (obj.capacity() > 2 * obj.size() + 8) obj.shrink_to_fit();
            return true;
        }
        default:
            // Serves numbers that are the whole document; those inside containers are taken by
            // parse_element.
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!parse_number(n)) return false;
                out.begin_number(n);
                return true;
            }
            return fail_peek(kExpectedValue);
    }
}

}  // namespace quandrel::json
