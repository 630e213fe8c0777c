#include "core/events/wallet_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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
    for (auto b : address.bytes()) {
        std::memcpy(out, kHexPairs[static_cast<std::uint8_t>(b)].data(), 2);
        out += 2;
    }
    return w;
}

std::optional<WalletText> WalletText::from_text(std::string_view text) {
    if (text.size() != kSize || text[0] != '0' || text[1] != 'x') return std::nullopt;
    WalletText w;
    for (std::size_t i = 0; i < kSize; ++i) {
        const char c = text[i];
        if (i >= 2 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        w.chars_[i] = c;
    }
    return w;
}

}  // namespace kelvane::events
