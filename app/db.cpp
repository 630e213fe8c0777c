#include "app/db.hpp"

#include "app/db/schema.hpp"

#include <sys/stat.h>

#include <utility>

namespace velmora_app {

namespace {

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Rolls back an open transaction unless it was committed, so no failure path leaves the shared
// connection inside a transaction.
class Transaction {
public:
    explicit Transaction(Database::Session& session) : session_(session) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (open_) (void)session_.run("ROLLBACK");
    }

    db::Result<void> begin() {
        auto begun = session_.run("BEGIN TRANSACTION");
        open_ = begun.ok();
        return begun;
    }
    db::Result<void> commit() {
        auto committed = session_.run("COMMIT");
        if (committed) open_ = false;
        return committed;
    }

private:
    Database::Session& session_;
    bool open_ = false;
};

}  // namespace

db::Result<db::Statement> Database::Session::prepare(const char* sql) {
    return db::Statement::prepare(connection_, sql);
}

db::Result<void> Database::Session::run(const char* sql) {
    duckdb_result result;
    if (duckdb_query(connection_, sql, &result) != DuckDBSuccess) {
        const char* message = duckdb_result_error(&result);
        db::Error error{message != nullptr ? message : "failed to run statement"};
        duckdb_destroy_result(&result);
        return error;
    }
    duckdb_destroy_result(&result);
    return {};
}

db::Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path) {
    const bool created = !path_exists(path);

    duckdb_database database = nullptr;
    char* open_error = nullptr;
    if (duckdb_open_ext(path.c_str(), &database, nullptr, &open_error) != DuckDBSuccess) {
        db::Error error{open_error != nullptr ? open_error : "failed to open database file"};
        if (open_error != nullptr) duckdb_free(open_error);
        duckdb_close(&database);
        return error;
    }
    // A new file holds the user's wallet addresses from its first write on: owner only. (DuckDB
    // creates it with the ordinary file mode; the data directory around it is private as well.)
    if (created) ::chmod(path.c_str(), 0600);

    duckdb_connection connection = nullptr;
    if (duckdb_connect(database, &connection) != DuckDBSuccess) {
        duckdb_close(&database);
        return db::Error{"failed to connect to the database"};
    }

    std::unique_ptr<Database> db(new Database(database, connection));
    {
        Session session = db->lock();
        for (const char* definition : db::kTableDefinitions) {
            if (auto created = session.run(definition); !created) return created.error();
        }
    }
    return db;
}

Database::~Database() {
    duckdb_disconnect(&connection_);
    duckdb_close(&database_);
}

Database::Session Database::lock() { return Session(mutex_, connection_); }

db::Result<std::optional<std::string>> Database::get_kv(std::string_view key) {
    Session session = lock();
    auto statement = session.prepare("SELECT value FROM app_kv WHERE key = ?");
    if (!statement) return statement.error();
    if (auto bound = statement->bind_text(1, key); !bound) return bound.error();
    auto rows = statement->execute();
    if (!rows) return rows.error();
    if (!rows->next()) return std::optional<std::string>{};
    auto value = rows->text(0);
    if (!value) return value.error();
    return std::optional<std::string>{std::move(*value)};
}

db::Result<void> Database::set_kv(std::string_view key, std::string_view value) {
    Session session = lock();
    Transaction transaction(session);
    if (auto begun = transaction.begin(); !begun) return begun;
    {
        auto remove = session.prepare("DELETE FROM app_kv WHERE key = ?");
        if (!remove) return remove.error();
        if (auto bound = remove->bind_text(1, key); !bound) return bound;
        if (auto done = remove->execute(); !done) return done.error();
    }
    {
        auto insert = session.prepare("INSERT INTO app_kv (key, value) VALUES (?, ?)");
        if (!insert) return insert.error();
        if (auto bound = insert->bind_text(1, key); !bound) return bound;
        if (auto bound = insert->bind_text(2, value); !bound) return bound;
        if (auto done = insert->execute(); !done) return done.error();
    }
    return transaction.commit();
}

db::Result<void> Database::remove_kv(std::string_view key) {
    Session session = lock();
    auto remove = session.prepare("DELETE FROM app_kv WHERE key = ?");
    if (!remove) return remove.error();
    if (auto bound = remove->bind_text(1, key); !bound) return bound;
    if (auto done = remove->execute(); !done) return done.error();
    return {};
}

}  // namespace velmora_app
