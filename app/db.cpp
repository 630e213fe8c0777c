#include "app/db.hpp"

#include "app/db/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace velmora_app {

namespace {

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

db::Error os_error(std::string_view what, const std::filesystem::path& path, int code) {
    return db::Error{fmt::format("{} {}: {} (os error {})", what, path.string(), std::strerror(code), code)};
}

// A new database file is made under this name plus the creating process's id, in the directory of
// the database, and renamed into place once it is complete.
std::string creating_prefix(const std::filesystem::path& path) { return path.filename().string() + ".creating-"; }

// Files are created readable and writable by their owner only while this lives.
class PrivateFiles {
public:
    PrivateFiles() : previous_(::umask(077)) {}
    ~PrivateFiles() { ::umask(previous_); }
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;

private:
    mode_t previous_;
};

// Whether some process holds a lock on the file at `path` (DuckDB locks every file it has open).
bool locked_by_another_process(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// Removes what a first start that was interrupted left behind: a half-made database file (and its
// write-ahead log) that no running process holds.
void remove_leftovers(const std::filesystem::path& path) {
    const std::string prefix = creating_prefix(path);
    const std::string own = prefix + std::to_string(::getpid());
    std::error_code ec;
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0) continue;
        std::string main_name = name;
        if (main_name.size() > 4 && main_name.compare(main_name.size() - 4, 4, ".wal") == 0) {
            main_name.resize(main_name.size() - 4);
        }
        if (locked_by_another_process(dir / main_name)) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

void fsync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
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

// Makes a complete database file with its six tables under a temporary name, then renames it into
// place, so a start that is killed part way never leaves a file at `path` that cannot be opened.
// When another process put a database at `path` meanwhile, that one stays and ours goes.
db::Result<void> Database::create_complete(const std::filesystem::path& path) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temp = dir / (creating_prefix(path) + std::to_string(::getpid()));
    const std::filesystem::path temp_wal = temp.string() + ".wal";
    ::unlink(temp.c_str());
    ::unlink(temp_wal.c_str());
    {
        PrivateFiles private_files;
        duckdb_database database = nullptr;
        char* open_error = nullptr;
        if (duckdb_open_ext(temp.c_str(), &database, nullptr, &open_error) != DuckDBSuccess) {
            db::Error error{open_error != nullptr ? open_error : "failed to open database file"};
            if (open_error != nullptr) duckdb_free(open_error);
            duckdb_close(&database);
            ::unlink(temp.c_str());
            return error;
        }
        ::chmod(temp.c_str(), 0600);
        duckdb_connection connection = nullptr;
        if (duckdb_connect(database, &connection) != DuckDBSuccess) {
            duckdb_close(&database);
            ::unlink(temp.c_str());
            return db::Error{"failed to connect to the database"};
        }
        std::unique_ptr<Database> made(new Database(database, connection));
        db::Result<void> complete;
        {
            Session session = made->lock();
            for (const char* definition : db::kTableDefinitions) {
                if (complete = session.run(definition); !complete) break;
            }
            if (complete) complete = session.run("CHECKPOINT");
        }
        made.reset();
        if (!complete) {
            ::unlink(temp.c_str());
            ::unlink(temp_wal.c_str());
            return complete;
        }
    }
    // Everything is in the file after the checkpoint; a log left beside it would hold nothing.
    ::unlink(temp_wal.c_str());
    fsync_path(temp, O_RDONLY);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // A file system without the no-replace rename: link, which never replaces either.
            const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
            ::unlink(temp.c_str());
            if (linked != 0 && linked != EEXIST) return os_error("failed to create", path, linked);
        } else {
            ::unlink(temp.c_str());
            if (err != EEXIST) return os_error("failed to create", path, err);
        }
    }
    fsync_path(dir, O_RDONLY | O_DIRECTORY);
    return {};
}

db::Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path) {
    remove_leftovers(path);
    if (!path_exists(path)) {
        if (auto created = create_complete(path); !created) return created.error();
    }

    duckdb_database database = nullptr;
    char* open_error = nullptr;
    if (duckdb_open_ext(path.c_str(), &database, nullptr, &open_error) != DuckDBSuccess) {
        db::Error error{open_error != nullptr ? open_error : "failed to open database file"};
        if (open_error != nullptr) duckdb_free(open_error);
        duckdb_close(&database);
        return error;
    }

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
