#include "core/events/wallet_text.hpp"

namespace kelvane::events {

std::optional<WalletText> WalletText::from_address(const quandrel::eth::Address& address) {
    if (address.is_zero()) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    WalletText w;
    w.chars_[0] = '0';
    w.chars_[1] = 'x';
    std::size_t i = 2;
    for (auto b : address.bytes()) {
        w.chars_[i++] = kDigits[b >> 4];
        w.chars_[i++] = kDigits[b & 0x0f];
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
