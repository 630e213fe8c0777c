// The page commands of the agent wallet and the balance check: `generate_wallet`,
// `agent_wallet_address`, `save_master_address` and `check_balance`.
//
//   auto result = commands::wallet::generate_wallet(*state.db, wallet::agent_key_store());
//   auto balance = co_await commands::wallet::check_balance(network::config(), "0xab…");
//
// Each body returns its result record or its one error text, which the command bridge answers
// with. The wallet bodies log with target velmora_app::commands::wallet; `check_balance` logs
// nothing and keeps no state. No result, error or log line ever carries the agent key.
#pragma once

#include "app/commands/args.hpp"
#include "app/db.hpp"
#include "app/network.hpp"
#include "app/secret_store.hpp"
#include "exchange/fallible.hpp"
#include "exchange/json/value.hpp"
#include "platform/rt/notify.hpp"
#include "platform/shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::commands::wallet {

struct GenerateWalletResult {
    std::string address;  // the new agent address, "0x" and 40 lower-case digits

    quandrel::json::Value to_json() const;
};

struct BalanceResult {
    double balance = 0;  // whole USDC

    quandrel::json::Value to_json() const;
};

// `generate_wallet`: a new agent key and address; error "wallet generation failed: <cause>".
quandrel::Fallible<GenerateWalletResult> generate_wallet(Database& db, const SecretStore& store);

// `agent_wallet_address`: the stored agent address, or nothing when none is stored; error
// "failed to look up agent address: <cause>".
quandrel::Fallible<std::optional<std::string>> agent_wallet_address(Database& db);

// `save_master_address`: stores `address` unchanged. The error text, or nothing on success:
// "failed to store master address in DB: <cause>".
std::optional<std::string> save_master_address(Database& db, std::string_view address);

// `check_balance`: the USDC balance of `wallet_address` on the settlement chain of `config`, read
// with one `eth_call` of `balanceOf` at the chain's JSON-RPC endpoint. Errors: "invalid wallet
// address", "bad rpc url: <why>", "RPC call failed: <why>".
platform::rt::Task<quandrel::Fallible<BalanceResult>> check_balance(NetworkConfig config, std::string wallet_address);

// The bodies as the command bridge runs them: arguments decoded, one answer sent.
void generate_wallet_call(const platform::shell::Invocation& call, const Args& args);
void agent_wallet_address_call(const platform::shell::Invocation& call, const Args& args);
void save_master_address_call(const platform::shell::Invocation& call, const Args& args);
void check_balance_call(const platform::shell::Invocation& call, const Args& args);

}  // namespace velmora_app::commands::wallet
