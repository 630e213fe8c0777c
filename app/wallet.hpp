// The agent wallet: the key pair with which the engine signs its exchange actions, and the address
// of the user's own (master) wallet.
//
//   auto address = wallet::generate_and_store_wallet(*state.db);   // new key, stored; its address
//   auto signer = wallet::load_agent_signer(*state.db);            // for the engine start
//   auto master = wallet::load_master_address(*state.db);
//
// The agent key lives in the user's secret store under `agent_private_key` (64 lower-case hex
// digits); the `app_kv` table holds only the addresses: `agent_wallet_address` ("0x" and 40
// lower-case digits) and `master_wallet_address` (the text as the page sent it). A key found only
// in the table's old `agent_private_key` row is moved into the secret store when it is first
// loaded. The stored key and the stored agent address always come from the same generation. The
// key never appears in a log line or an error text; every scalar held here is wiped when dropped.
#pragma once

#include "app/db.hpp"
#include "app/secret_store.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/eth/private_key.hpp"
#include "exchange/fallible.hpp"

#include <string_view>

namespace velmora_app::wallet {

inline constexpr std::string_view kAgentKeyName = "agent_private_key";
inline constexpr std::string_view kAgentAddressKey = "agent_wallet_address";
inline constexpr std::string_view kMasterAddressKey = "master_wallet_address";

// The agent key with its address; signs the engine's actions.
struct AgentSigner {
    quandrel::eth::PrivateKey key;
    quandrel::eth::Address address;
};

// The application's own item of the secret store that holds the agent key.
SecretStore agent_key_store();

// Draws a new agent key, stores it in the secret store (replacing an earlier one) and its address
// under `agent_wallet_address`. When the address cannot be written, the earlier key is put back
// (or the new one removed when there was none) and the database's error is returned.
quandrel::Fallible<quandrel::eth::Address> generate_and_store_wallet(Database& db);
quandrel::Fallible<quandrel::eth::Address> generate_and_store_wallet(Database& db, const SecretStore& store);

// The agent key from the secret store, or else from the table's `agent_private_key` row (which is
// then moved into the secret store). Errors: "no agent private key stored", "stored key is not a
// valid private key", or the store's or database's own message.
quandrel::Fallible<AgentSigner> load_agent_signer(Database& db);
quandrel::Fallible<AgentSigner> load_agent_signer(Database& db, const SecretStore& store);

// The master address's 20 bytes. Errors: "no master wallet address stored", "stored master
// address is not valid: <stored text>", or the database's own message.
quandrel::Fallible<quandrel::eth::Address> load_master_address(Database& db);

}  // namespace velmora_app::wallet
