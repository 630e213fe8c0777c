// The engine start of one run: everything `engine_task::start_engine` builds before the loop runs,
// and the pieces of it that stand on their own (the base directory, the ".env" file).
//
//   auto run = co_await engine_task::start_engine("BTC", 10.0, state.db);
//   if (!run) co_return fmt::format("failed to start engine: {}", run.error());
//
// A start either returns a running run or an error; every error arises before the ingestion tasks
// start, so a failed start leaves no task behind. Later problems (account reads, candle history)
// are logged and the start goes on with fallbacks. The trading key never appears in a log line or
// an error text.
#pragma once

#include "app/engine_task.hpp"
#include "app/secret_store.hpp"
#include "core/ingestion/spawn.hpp"
#include "exchange/hypercore/http/client.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::engine_task {

// The directory the ".env" file is looked up in: the program's directory, or the directory that
// holds a "target/debug" or "target/release" directory the program sits in (whole components
// compared). Without a program path (or parent): the working directory, else the empty path.
std::filesystem::path base_directory(const std::optional<std::filesystem::path>& program);

// The values of a ".env" text: per line (LF, or CRLF) the key before the first "=" and the value
// after it, both trimmed of whitespace, the value then stripped of every double quote at its start
// and end. Lines without "=", with a key that is empty or starts with "#", or with a NUL in key or
// value are skipped; a later line wins over an earlier one. Nothing else is interpreted.
std::map<std::string, std::string, std::less<>> parse_env_text(std::string_view text);

// Reads "<base_dir>/.env" and makes its values the environment overlay. A file that is missing,
// unreadable or not UTF-8 changes nothing. The process environment itself is never written.
void load_env_file(const std::filesystem::path& base_dir);

// The check that the trading key may act for the account the run reads: the key's own account,
// or an agent approved by that account ("agent" with the approving user, any letter case).
// Nothing when it may; else the text naming both addresses.
std::optional<std::string> approval_refusal(const quandrel::eth::Address& key_address,
                                            const quandrel::eth::Address& data_address,
                                            const quandrel::hypercore::types::api::UserRole& role);

// Tests only: where the start finds its program, its exchange, its agent key and its streams.
struct StartSettings {
    std::optional<std::filesystem::path> program;  // the running program's path otherwise
    // The REST client of a network; Client::create otherwise.
    std::function<quandrel::hypercore::http::Outcome<quandrel::hypercore::http::ClientHandle, std::string>(
        quandrel::hypercore::Chain)>
        client;
    std::optional<SecretStore> key_store;  // the application's own item otherwise
    std::optional<kelvane::ingestion::IngestionSettings> ingestion;
    // Where the run's tasks go (ingestion, telemetry writer, loop); the global runtime otherwise.
    std::optional<platform::rt::Executor> executor;
};

platform::rt::Task<quandrel::Fallible<EngineRun>> start_engine(std::string coin, double max_leverage,
                                                                std::shared_ptr<Database> db,
                                                                StartSettings settings);

}  // namespace velmora_app::engine_task
