/*
 * Converts body bytes to UTF-8 in two ways: a table-driven single-byte mapping for the Latin
 * family and a repairing UTF-8 pass for everything else. decode_body picks between them by the
 * name charset_of extracts from the Content-Type. Malformed UTF-8 yields replacement characters,
 * not an error.
 */
#include "platform/net/charset.hpp"
#include "platform/utf8.hpp"

#include <cctype>
#include <cstdint>

namespace platform::net {

namespace {


constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Windows-1252 code points of the bytes 0x80 to 0x9F (0 where the byte is undefined and maps to
// the C1 control of the same value).
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

std::string windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        std::uint32_t cp = b;
        // Byte 0x80 becomes U+20AC, while 0x81 has a 0 entry and stays U+0081.
        if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) cp = kCp1252High[b - 0x80];
        platform::append_utf8(out, cp);
    }
    return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
    std::string lower(content_type);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t pos = 0;
    while ((pos = lower.find(';', pos)) != std::string::npos) {
        ++pos;
        while (pos < lower.size() && (lower[pos] == ' ' || lower[pos] == '\t')) ++pos;
        // pos may equal the length after a trailing ';', which compare accepts. Any other
        // parameter sends the loop on to the next ';'.
        if (lower.compare(pos, 8, "charset=") != 0) continue;
        std::string value = lower.substr(pos + 8);
        auto end = value.find(';');
        if (end != std::string::npos) value.resize(end);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // Lead bytes C0, C1, F5 and up, and stray continuation bytes, leave len at 0 and are
        // replaced one by one.
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // The second byte has a narrower range after four leads: E0 and F0 bar overlong forms,
            // ED bars surrogates and F4 bars values above U+10FFFF.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence; a broken one is replaced as one unit.
        std::size_t k = 1;
        bool ok = true;
        for (; k < len; ++k) {
            if (i + k >= n) { ok = false; break; }
            unsigned char c = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) { ok = false; break; }
        }
        if (ok) out.append(s.substr(i, len));
        else out += kReplacement;
        // k counts the bytes accepted so far, so the offending byte is read again: E2 82 41 gives
        // one U+FFFD for the first two and then 'A'.
        i += k;
    }
    return out;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
    std::string cs = charset_of(content_type);
    // charset_of has lowered the name, so plain comparison is enough.
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "l1" || cs == "iso_8859-1" || cs == "us-ascii" ||
        cs == "ascii" || cs == "windows-1252" || cs == "cp1252" || cs == "iso8859-1")
        return windows_1252(bytes);
    return utf8_lossy(bytes);
}

}  // namespace platform::net
