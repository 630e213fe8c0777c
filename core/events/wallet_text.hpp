// The address of the wallet that initiated a public trade, as text: "0x" followed by 40
// lower-case hexadecimal digits.
//
// Held inline (42 bytes, no heap) so that copying a trade event never allocates; it reads as a
// `std::string_view` and hashes, so it can key a map directly.
//
//   if (auto w = WalletText::from_address(trade.users[0])) event.wallet = *w;  // none for 0x00..00
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "exchange/eth/address.hpp"

namespace kelvane::events {

class WalletText {
public:
    static constexpr std::size_t kSize = 42;

    // The text of a non-zero address; none for the all-zero address.
    static std::optional<WalletText> from_address(const quandrel::eth::Address& address);
    // Exactly "0x" and 40 lower-case hex digits; none for anything else.
    static std::optional<WalletText> from_text(std::string_view text);

    std::string_view view() const { return std::string_view(chars_.data(), chars_.size()); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const WalletText&, const WalletText&) = default;
    friend auto operator<=>(const WalletText&, const WalletText&) = default;
    friend bool operator==(const WalletText& w, std::string_view s) { return w.view() == s; }

private:
    WalletText() = default;
    std::array<char, kSize> chars_{};
};

inline std::ostream& operator<<(std::ostream& os, const WalletText& w) { return os << w.view(); }

}  // namespace kelvane::events

template <>
struct std::hash<kelvane::events::WalletText> {
    std::size_t operator()(const kelvane::events::WalletText& w) const noexcept {
        return std::hash<std::string_view>{}(w.view());
    }
};
