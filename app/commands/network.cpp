#include "app/commands/network.hpp"

#include "app/network.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <vector>

namespace velmora_app::commands::network {

namespace {

constexpr gunichar kCapitalSigma = 0x03A3;
constexpr gunichar kSmallSigma = 0x03C3;
constexpr gunichar kFinalSigma = 0x03C2;
constexpr gunichar kCapitalIWithDot = 0x0130;

bool is_cased(gunichar c) { return g_unichar_islower(c) || g_unichar_isupper(c) || g_unichar_istitle(c); }

// Characters that the final-sigma rule looks through (marks, format characters, modifiers and the
// word-internal punctuation of the case-ignorable set).
bool is_case_ignorable(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_FORMAT:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_MODIFIER_SYMBOL: return true;
        default: break;
    }
    switch (c) {
        case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x05F4: case 0x2018: case 0x2019:
        case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default: return false;
    }
}

// A capital sigma ends a word when a cased letter comes before it and none after it (looking
// through case-ignorable characters on both sides).
bool ends_word(const std::vector<gunichar>& chars, std::size_t at) {
    bool cased_before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (is_case_ignorable(chars[i])) continue;
        cased_before = is_cased(chars[i]);
        break;
    }
    if (!cased_before) return false;
    for (std::size_t i = at + 1; i < chars.size(); ++i) {
        if (is_case_ignorable(chars[i])) continue;
        return !is_cased(chars[i]);
    }
    return true;
}

void append_utf8(std::string& out, gunichar c) {
    char buf[6];
    const gint n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // Decoded by length, not up to the first NUL: "testnet\0x" is not "testnet".
    std::vector<gunichar> chars;
    chars.reserve(text.size());
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        if (*p == '\0') {
            chars.push_back(0);
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            chars.push_back(0xFFFD);  // not UTF-8: stands for itself as the replacement character
            ++p;
            continue;
        }
        chars.push_back(c);
        p = g_utf8_next_char(p);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const gunichar c = chars[i];
        if (c == kCapitalIWithDot) {
            append_utf8(out, 'i');
            append_utf8(out, 0x0307);  // combining dot above
        } else if (c == kCapitalSigma) {
            append_utf8(out, ends_word(chars, i) ? kFinalSigma : kSmallSigma);
        } else {
            append_utf8(out, g_unichar_tolower(c));
        }
    }
    return out;
}

std::optional<std::string> set_network(std::string_view network) {
    const std::string name = unicode_lower(network);
    if (name == "mainnet") {
        velmora_app::network::set(Network::Mainnet);
    } else if (name == "testnet") {
        velmora_app::network::set(Network::Testnet);
    } else {
        return fmt::format("unknown network: {}", name);
    }
    return std::nullopt;
}

}  // namespace velmora_app::commands::network
