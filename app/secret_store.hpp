// One named secret of the application in the user's per-user secret store: the Secret Service of
// the login keyring (GNOME Keyring, KWallet), reached through libsecret over the session bus.
//
//   const SecretStore store = SecretStore::application("agent_private_key");
//   if (auto error = store.write(text)) fail(*error);
//   auto read = store.read();  // an error, nothing stored, or the secret
//
// The keyring keeps the secret encrypted at rest and hands it only to the logged-in user's
// processes. Where there is no Secret Service every operation fails with the bus's message; a
// caller never falls back to keeping the secret anywhere else. Each operation blocks until the
// keyring answered: call it from a worker thread, never from the window's main thread. Error texts
// are the keyring's own and never contain the secret.
#pragma once

#include "exchange/fallible.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora_app {

// Text that is wiped from memory when it goes away (the moved-from side too).
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return text_; }

private:
    void wipe() noexcept;
    std::string text_;
};

class SecretStore {
public:
    // The application's item named `name`.
    static SecretStore application(std::string name);

    // An item of another owner than the application: tests give each case a store of its own
    // inside their private keyring.
    SecretStore(std::string owner, std::string name) : owner_(std::move(owner)), name_(std::move(name)) {}

    // The stored secret, or nothing when no item exists.
    quandrel::Fallible<std::optional<SecretText>> read() const;
    // Stores `secret` in the default keyring, replacing the item's earlier value. The error
    // text, or nothing on success.
    std::optional<std::string> write(std::string_view secret) const;
    // Deletes the item; removing an item that does not exist succeeds.
    std::optional<std::string> remove() const;

    const std::string& name() const { return name_; }

private:
    std::string owner_;
    std::string name_;
};

}  // namespace velmora_app
