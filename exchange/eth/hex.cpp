#include "exchange/eth/hex.hpp"

#include <array>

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
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = digit_value(digits[2 * i]);
        const int lo = digit_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    if (!decode_hex(text, out)) return std::nullopt;
    return out;
}

}  // namespace quandrel::eth
