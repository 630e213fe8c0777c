/*
 * Reads, writes and deletes a keyring item through libsecret's blocking password calls, finding it
 * by the attributes owner and name. An operation takes the process-wide mutex, makes one library
 * call and, if that call set a GError, turns it into plain text with take_message. Secrets are
 * held in SecretText, whose destructor overwrites the characters before the string gives up its
 * memory.
 */
#include "app/secret_store.hpp"

#include "app/context/app_context.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <mutex>

namespace velmora_app {

namespace {

// Every item of the application carries its owner and its name; the schema name keeps them apart
// from other programs' items with the same attribute names.
const SecretSchema kSchema = {
    "com.velmora.app.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"owner", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The store serialises its own access: one keyring conversation at a time in this process.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

// Takes over `error` and frees it, so the caller must not use it afterwards; the text is copied
// out first. A null error, or one without text, gives `fallback`.
std::string take_message(GError* error, std::string_view fallback) {
    if (error == nullptr) return std::string(fallback);
    std::string message = error->message != nullptr ? error->message : std::string(fallback);
    g_error_free(error);
    return message;
}

}  // namespace

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old text has to be overwritten before the move replaces it. On self-assignment this
        // would destroy the value itself, hence the test above.
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
    // A plain memset on memory about to be released may be optimised away, OPENSSL_cleanse is not.
    // It must come before clear(), which sets the size it needs to zero.
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

SecretStore SecretStore::application(std::string name) { return SecretStore(context::kIdentifier, std::move(name)); }

quandrel::Fallible<std::optional<SecretText>> SecretStore::read() const {
    using Out = quandrel::Fallible<std::optional<SecretText>>;
    std::lock_guard lock(store_mutex());
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_nonpageable_sync(&kSchema, nullptr, &error, "owner", owner_.c_str(),
                                                            "name", name_.c_str(), nullptr);
    if (error != nullptr) {
        if (secret != nullptr) secret_password_free(secret);
        return Out::failure(take_message(error, "secret store lookup failed"));
    }
    // Neither an error nor a secret means that no item matched: a success with an empty optional.
    if (secret == nullptr) return Out(std::optional<SecretText>{});
    std::optional<SecretText> text(std::in_place, secret);
    secret_password_free(secret);  // wipes the keyring's copy
    return Out(std::move(text));
}

std::optional<std::string> SecretStore::write(std::string_view secret) const {
    std::lock_guard lock(store_mutex());
    SecretText copy(secret);  // NUL-terminated for the library, wiped afterwards
    const std::string label = "Velmora " + name_;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), copy.view().data(), nullptr,
                                   &error, "owner", owner_.c_str(), "name", name_.c_str(), nullptr);
    if (!stored || error != nullptr) return take_message(error, "secret store write failed");
    return std::nullopt;
}

std::optional<std::string> SecretStore::remove() const {
    std::lock_guard lock(store_mutex());
    GError* error = nullptr;
    (void)secret_password_clear_sync(&kSchema, nullptr, &error, "owner", owner_.c_str(), "name", name_.c_str(),
                                     nullptr);
    // The call's boolean result is ignored because it is also false when no item matched; only
    // `error` tells a failure.
    if (error != nullptr) return take_message(error, "secret store delete failed");
    return std::nullopt;
}

}  // namespace velmora_app
