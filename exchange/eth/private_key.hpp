// A secp256k1 private key (the agent wallet's signing key).
//
// The key never prints itself: there is no stream operator, the fmt formatter and the test
// printer show only a redacted text, and every error that concerns a key says what is wrong
// without quoting it. The 32 secret bytes are wiped when the object goes away (also the moved-from
// side of a move). `expose_secret_hex` is the one way out, for storing the key.
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/eth/keccak.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quandrel::eth {

class PrivateKey {
public:
    // Nothing when the 32 bytes are zero or not below the group order.
    static std::optional<PrivateKey> from_bytes(std::span<const std::uint8_t> bytes);
    // 64 hexadecimal digits, with or without "0x"; nothing for any other text.
    static std::optional<PrivateKey> from_hex(std::string_view text);
    // A fresh key from the operating system's secure random source.
    static PrivateKey generate();

    PrivateKey(const PrivateKey& other);
    PrivateKey(PrivateKey&& other) noexcept;
    PrivateKey& operator=(const PrivateKey& other);
    PrivateKey& operator=(PrivateKey&& other) noexcept;
    ~PrivateKey();

    // The Ethereum address of the key: the last 20 bytes of the Keccak-256 of the public key.
    Address address() const;

    // The redacted debug form.
    static constexpr std::string_view kRedacted = "PrivateKey(<redacted>)";
    std::string_view debug_string() const { return kRedacted; }

    // The secret itself. Only the signing code and the key store read it.
    std::span<const std::uint8_t, 32> secret() const { return bytes_; }
    // "0x" and 64 lower-case digits, for the key store only; never log or show it.
    std::string expose_secret_hex() const;

private:
    PrivateKey() = default;
    void wipe() noexcept;

    std::array<std::uint8_t, 32> bytes_{};
};

// GoogleTest's printer: without it a failed assertion would dump the object's bytes.
void PrintTo(const PrivateKey& key, std::ostream* os);

}  // namespace quandrel::eth

template <>
struct fmt::formatter<quandrel::eth::PrivateKey> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quandrel::eth::PrivateKey& key, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(key.debug_string(), ctx);
    }
};
