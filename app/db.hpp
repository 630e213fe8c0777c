// The application's one connection to its DuckDB database file.
//
// Every use of the connection runs under one blocking mutex: an operation locks it for its whole
// body (prepare, bind, execute, read every row, release the statement), so one statement runs at a
// time and no result is ever shared between callers. Never hold the lock across an await.
#pragma once

#include "app/db/queries.hpp"
#include "app/db/result.hpp"
#include "app/db/statement.hpp"

#include <duckdb.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_app {

class Database {
public:
    // Exclusive use of the connection for as long as the session object lives.
    class Session {
    public:
        Session(Session&&) = default;
        Session& operator=(Session&&) = delete;

        // Prepares one statement; values go in through its bind calls, never into `sql`.
        db::Result<db::Statement> prepare(const char* sql);
        // Runs fixed SQL text with no parameters (table definitions, transaction control).
        db::Result<void> run(const char* sql);

    private:
        friend class Database;
        Session(std::mutex& mutex, duckdb_connection connection) : lock_(mutex), connection_(connection) {}

        std::unique_lock<std::mutex> lock_;
        duckdb_connection connection_;
    };

    // Opens (and, when missing, creates) the database file at `path` with DuckDB's default
    // configuration and creates the six tables that do not exist yet. A missing file is made
    // complete (its six tables written and checkpointed) under a temporary name beside it and then
    // renamed into place, so a start killed part way leaves no file that cannot be opened; what such
    // a start left is removed at the next one. A new file is readable and writable by its owner
    // only from the start.
    static db::Result<std::unique_ptr<Database>> open(const std::filesystem::path& path);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Locks the connection. Blocks while another operation runs.
    Session lock();

    // The value stored under `key`, or nothing when the key was never stored.
    db::Result<std::optional<std::string>> get_kv(std::string_view key);

    // Stores `value` under `key`, replacing an earlier value. Runs as one transaction: when it
    // fails, the earlier value stays in place.
    db::Result<void> set_kv(std::string_view key, std::string_view value);

    // The page's history and statistics reads (app/db/queries.hpp).
    db::Result<std::vector<db::TradeRecord>> get_trades(std::int64_t limit);
    db::Result<std::vector<db::SignalRecord>> get_signals(std::int64_t limit);
    db::Result<std::vector<db::EquityPoint>> get_equity_curve(std::int64_t since);
    db::Result<std::vector<db::HeartbeatPoint>> get_heartbeat_history(std::int64_t since);
    db::Result<std::vector<db::IndicatorPoint>> get_indicator_history(std::int64_t since);
    db::Result<db::TradeStats> get_stats();

    // Deletes the row under `key`; a key that was never stored is no error.
    db::Result<void> remove_kv(std::string_view key);

private:
    static db::Result<void> create_complete(const std::filesystem::path& path);

    Database(duckdb_database database, duckdb_connection connection) : database_(database), connection_(connection) {}

    std::mutex mutex_;
    duckdb_database database_;
    duckdb_connection connection_;
};

}  // namespace velmora_app
