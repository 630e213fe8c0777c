// One prepared statement of the database connection and the rows it returns.
//
// Values always travel as bound `?` parameters: the SQL text of a statement is fixed by the code
// that prepares it and never carries data. A statement is released when its object goes away, so
// each operation prepares, binds, executes, reads and releases within one call.
#pragma once

#include "app/db/result.hpp"

#include <duckdb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_app::db {

// The rows of one executed statement, read front to back one row at a time.
class Rows {
public:
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&& other) noexcept;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows();

    std::size_t column_count() const { return types_.size(); }

    // Moves to the next row: true when there is one, false at the end.
    bool next();

    // Reads column `col` (0-based) of the current row. A NULL, or a column whose type does not
    // convert to the asked one, is an error (only `optional_text` turns NULL into the absent value).
    Result<std::int64_t> int64(std::size_t col) const;
    Result<std::int32_t> int32(std::size_t col) const;
    Result<double> float64(std::size_t col) const;
    Result<bool> boolean(std::size_t col) const;
    Result<std::string> text(std::size_t col) const;
    Result<std::optional<std::string>> optional_text(std::size_t col) const;

private:
    friend class Statement;
    explicit Rows(duckdb_result result);

    bool is_null(std::size_t col) const;
    Error type_error(std::size_t col, std::string_view wanted) const;
    Error null_error(std::size_t col) const;
    void release_chunk();

    duckdb_result result_{};
    bool owns_result_ = false;
    std::vector<duckdb_type> types_;
    duckdb_data_chunk chunk_ = nullptr;
    std::size_t chunk_size_ = 0;
    std::size_t row_ = 0;
};

// A prepared statement with positional `?` parameters, numbered from 1.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind_int64(std::size_t index, std::int64_t value);
    Result<void> bind_int32(std::size_t index, std::int32_t value);
    Result<void> bind_double(std::size_t index, double value);
    Result<void> bind_bool(std::size_t index, bool value);
    // Text must be valid UTF-8; anything else is refused by the database.
    Result<void> bind_text(std::size_t index, std::string_view value);
    Result<void> bind_null(std::size_t index);

    // Runs the statement with the values bound so far and returns all of its rows.
    Result<Rows> execute();

    // Prepares `sql` on `connection`. Used by the database session, which holds the lock.
    static Result<Statement> prepare(duckdb_connection connection, const char* sql);

private:
    explicit Statement(duckdb_prepared_statement statement) : statement_(statement) {}
    Result<void> bound(duckdb_state state, std::size_t index, std::string_view kind);

    duckdb_prepared_statement statement_ = nullptr;
};

}  // namespace velmora_app::db
