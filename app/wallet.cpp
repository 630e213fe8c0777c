#include "app/wallet.hpp"

#include "platform/log.hpp"

#include <openssl/crypto.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora_app::wallet {

namespace {

constexpr std::string_view kTarget = "velmora_app::wallet";

using quandrel::Fallible;
using quandrel::eth::Address;
using quandrel::eth::PrivateKey;

// Generation, and the move of a table key into the secret store, each change the key and must
// not interleave: a key and the address stored beside it always come from one generation.
std::mutex& wallet_mutex() {
    static std::mutex m;
    return m;
}

// Exactly 64 hexadecimal digits in either case, no prefix, naming a valid secret scalar.
std::optional<PrivateKey> parse_key(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
    return PrivateKey::from_hex(text);
}

// The key's stored text: 64 lower-case digits, no prefix.
SecretText key_text(const PrivateKey& key) {
    std::string prefixed = key.expose_secret_hex();
    SecretText text(std::string_view(prefixed).substr(2));
    OPENSSL_cleanse(prefixed.data(), prefixed.size());
    return text;
}

AgentSigner signer_of(PrivateKey key) {
    const Address address = key.address();
    return AgentSigner{std::move(key), address};
}

// A valid key found only in the table goes into the secret store; once that succeeded, its row is
// deleted. Failing either step leaves things as they were before this load: the key still loads.
void move_into_store(Database& db, const SecretStore& store, const AgentSigner& signer) {
    if (auto error = store.write(key_text(signer.key).view())) {
        platform::log::warn(kTarget, "agent key stays in the database: the secret store refused it",
                            {platform::log::field("error", *error)});
        return;
    }
    if (auto removed = db.remove_kv(kAgentKeyName); !removed) {
        platform::log::warn(kTarget, "agent key copied into the secret store; its database row could not be deleted",
                            {platform::log::field("error", removed.error().message)});
        return;
    }
    platform::log::info(kTarget, "agent key moved from the database into the secret store",
                        {platform::log::field("address", signer.address.to_checksum())});
}

}  // namespace

SecretStore agent_key_store() { return SecretStore::application(std::string(kAgentKeyName)); }

Fallible<Address> generate_and_store_wallet(Database& db) { return generate_and_store_wallet(db, agent_key_store()); }

Fallible<Address> generate_and_store_wallet(Database& db, const SecretStore& store) {
    std::lock_guard lock(wallet_mutex());
    std::optional<PrivateKey> key;
    try {
        key.emplace(PrivateKey::generate());
    } catch (const std::exception& e) {
        return Fallible<Address>::failure(e.what());
    }
    const Address address = key->address();

    // The key to put back should the address write fail.
    auto earlier = store.read();
    if (!earlier) return Fallible<Address>::failure(earlier.error());

    if (auto error = store.write(key_text(*key).view())) return Fallible<Address>::failure(std::move(*error));
    if (auto written = db.set_kv(kAgentAddressKey, address.to_hex()); !written) {
        // The stored address still names the earlier key: keep that key with it.
        const auto restored = earlier->has_value() ? store.write((*earlier)->view()) : store.remove();
        if (restored) {
            platform::log::error(kTarget, "agent key could not be restored after a failed address write",
                                 {platform::log::field("error", *restored)});
        }
        return Fallible<Address>::failure(written.error().message);
    }
    platform::log::info(kTarget, "agent wallet generated and stored in DB",
                        {platform::log::field("address", address.to_checksum())});
    key.reset();  // wipes the scalar
    return address;
}

Fallible<AgentSigner> load_agent_signer(Database& db) { return load_agent_signer(db, agent_key_store()); }

Fallible<AgentSigner> load_agent_signer(Database& db, const SecretStore& store) {
    static constexpr std::string_view kInvalid = "stored key is not a valid private key";
    std::lock_guard lock(wallet_mutex());
    auto stored = store.read();
    if (!stored) return Fallible<AgentSigner>::failure(stored.error());
    if (stored->has_value()) {
        auto key = parse_key((*stored)->view());
        if (!key) return Fallible<AgentSigner>::failure(std::string(kInvalid));
        return signer_of(std::move(*key));
    }

    auto row = db.get_kv(kAgentKeyName);
    if (!row) return Fallible<AgentSigner>::failure(row.error().message);
    if (!row->has_value()) return Fallible<AgentSigner>::failure("no agent private key stored");
    const SecretText text(**row);
    OPENSSL_cleanse((*row)->data(), (*row)->size());
    auto key = parse_key(text.view());
    if (!key) return Fallible<AgentSigner>::failure(std::string(kInvalid));
    AgentSigner signer = signer_of(std::move(*key));
    move_into_store(db, store, signer);
    return signer;
}

Fallible<Address> load_master_address(Database& db) {
    auto row = db.get_kv(kMasterAddressKey);
    if (!row) return Fallible<Address>::failure(row.error().message);
    if (!row->has_value()) return Fallible<Address>::failure("no master wallet address stored");
    auto address = Address::from_hex(**row);
    if (!address) return Fallible<Address>::failure("stored master address is not valid: " + **row);
    return *address;
}

}  // namespace velmora_app::wallet
