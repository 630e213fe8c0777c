// A 20-byte Ethereum-style account address.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quandrel::eth {

class Address {
public:
    static constexpr std::size_t kSize = 20;
    using Bytes = std::array<std::uint8_t, kSize>;

    // The zero address.
    constexpr Address() = default;
    constexpr explicit Address(const Bytes& bytes) : bytes_(bytes) {}

    // Exactly 40 hex digits in either letter case, optionally after "0x" (lower-case x only).
    // The checksum case of mixed-case text is not tested. None for anything else.
    static std::optional<Address> from_hex(std::string_view text);
    // Exactly 20 bytes; none for any other length.
    static std::optional<Address> from_bytes(std::span<const std::uint8_t> bytes);

    const Bytes& bytes() const { return bytes_; }
    bool is_zero() const;

    // "0x" and 40 lower-case hex digits: the wire and debug form.
    std::string to_hex() const;
    // "0x" and the EIP-55 mixed-case checksum form: the display form.
    std::string to_checksum() const;

    friend bool operator==(const Address&, const Address&) = default;
    friend auto operator<=>(const Address&, const Address&) = default;

private:
    Bytes bytes_{};
};

// The display form (EIP-55).
std::ostream& operator<<(std::ostream& os, const Address& address);

}  // namespace quandrel::eth

template <>
struct std::hash<quandrel::eth::Address> {
    std::size_t operator()(const quandrel::eth::Address& a) const noexcept {
        std::size_t h = 0;
        for (auto b : a.bytes()) h = h * 131 + b;
        return h;
    }
};
