/*
 * Wraps DuckDB's C API so that prepared statements and results are freed by their owners and
 * failures come back as Result values. A Statement is prepared from fixed SQL, takes its
 * parameters through the bind methods and hands the outcome of execute() to a Rows object. Rows
 * fetches the result chunk by chunk: next() has to return true before a column can be read, and
 * the readers then look at the current chunk, row and cached column types. Each reader checks for
 * a current row, the column number, the type and NULL before it touches the chunk's memory.
 */
#include "app/db/statement.hpp"

#include <fmt/format.h>

#include <utility>

namespace velmora_app::db {

namespace {

// Used for error messages only, so types the readers do not handle can share one text.
std::string_view type_name(duckdb_type type) {
    switch (type) {
        case DUCKDB_TYPE_BOOLEAN: return "BOOLEAN";
        case DUCKDB_TYPE_TINYINT: return "TINYINT";
        case DUCKDB_TYPE_SMALLINT: return "SMALLINT";
        case DUCKDB_TYPE_INTEGER: return "INTEGER";
        case DUCKDB_TYPE_BIGINT: return "BIGINT";
        case DUCKDB_TYPE_FLOAT: return "FLOAT";
        case DUCKDB_TYPE_DOUBLE: return "DOUBLE";
        case DUCKDB_TYPE_VARCHAR: return "VARCHAR";
        default: return "another type";
    }
}

// Reinterprets the column's raw array as T without a check. The caller must have matched T to the
// column type, as the switches below do: reading an INTEGER column as int64 would take 8 bytes per
// row where 4 are stored.
template <class T>
T cell(duckdb_data_chunk chunk, std::size_t col, std::size_t row) {
    auto* data = static_cast<const T*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, col)));
    return data[row];
}

}  // namespace

// ---- Rows ----

Rows::Rows(duckdb_result result) : result_(result), owns_result_(true) {
    const idx_t columns = duckdb_column_count(&result_);
    types_.reserve(columns);
    // The types are kept for the whole result, so the readers can check a column without asking
    // DuckDB again, and types_.size() doubles as the column count.
    for (idx_t c = 0; c < columns; ++c) types_.push_back(duckdb_column_type(&result_, c));
}

// Ownership moves with the flag. The source is left with no result and no chunk, so its destructor
// frees nothing, next() returns false and its readers report no current row.
Rows::Rows(Rows&& other) noexcept
    : result_(other.result_),
      owns_result_(std::exchange(other.owns_result_, false)),
      types_(std::move(other.types_)),
      chunk_(std::exchange(other.chunk_, nullptr)),
      chunk_size_(std::exchange(other.chunk_size_, 0)),
      row_(std::exchange(other.row_, 0)) {}

Rows& Rows::operator=(Rows&& other) noexcept {
    if (this != &other) {
        // What this object held is freed before its fields are overwritten; the check above keeps
        // a self-assignment from destroying the result it is about to keep.
        release_chunk();
        if (owns_result_) duckdb_destroy_result(&result_);
        result_ = other.result_;
        owns_result_ = std::exchange(other.owns_result_, false);
        types_ = std::move(other.types_);
        chunk_ = std::exchange(other.chunk_, nullptr);
        chunk_size_ = std::exchange(other.chunk_size_, 0);
        row_ = std::exchange(other.row_, 0);
    }
    return *this;
}

Rows::~Rows() {
    release_chunk();
    if (owns_result_) duckdb_destroy_result(&result_);
}

void Rows::release_chunk() {
    if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
    chunk_ = nullptr;
    chunk_size_ = 0;
    row_ = 0;
}

// Row numbers restart at 0 in each chunk. With chunks of 2, 0 and 1 rows, the calls give row 0,
// row 1, then skip the empty chunk and give row 0 of the last one, then false. Reaching the end
// also drops the chunk, so text must be copied out before moving on, as optional_text does.
bool Rows::next() {
    if (!owns_result_) return false;
    if (chunk_ != nullptr && row_ + 1 < chunk_size_) {
        ++row_;
        return true;
    }
    // Move on to the next chunk that holds a row; an exhausted result gives no chunk.
    for (;;) {
        release_chunk();
        chunk_ = duckdb_fetch_chunk(result_);
        if (chunk_ == nullptr) return false;
        chunk_size_ = duckdb_data_chunk_get_size(chunk_);
        if (chunk_size_ > 0) return true;
    }
}

bool Rows::is_null(std::size_t col) const {
    // DuckDB gives no validity mask for a vector without NULLs, so a null pointer here means that
    // the row is valid.
    uint64_t* validity = duckdb_vector_get_validity(duckdb_data_chunk_get_vector(chunk_, col));
    return validity != nullptr && !duckdb_validity_row_is_valid(validity, row_);
}

Error Rows::type_error(std::size_t col, std::string_view wanted) const {
    return Error{fmt::format("Conversion Error: column {} holds {}, not {}", col, type_name(types_[col]), wanted)};
}

Error Rows::null_error(std::size_t col) const {
    return Error{fmt::format("Conversion Error: column {} is NULL", col)};
}

static Error no_row() { return Error{"Invalid Input Error: no current row"}; }
static Error no_column(std::size_t col) { return Error{fmt::format("Invalid Input Error: no column {}", col)}; }

Result<std::int64_t> Rows::int64(std::size_t col) const {
    if (chunk_ == nullptr) return no_row();
    if (col >= types_.size()) return no_column(col);
    if (is_null(col)) return null_error(col);
    // Narrower integers are widened, which loses nothing. Each case reads with the width the
    // column is stored in and converts afterwards.
    switch (types_[col]) {
        case DUCKDB_TYPE_BIGINT: return cell<std::int64_t>(chunk_, col, row_);
        case DUCKDB_TYPE_INTEGER: return std::int64_t{cell<std::int32_t>(chunk_, col, row_)};
        case DUCKDB_TYPE_SMALLINT: return std::int64_t{cell<std::int16_t>(chunk_, col, row_)};
        case DUCKDB_TYPE_TINYINT: return std::int64_t{cell<std::int8_t>(chunk_, col, row_)};
        default: return type_error(col, "BIGINT");
    }
}

// A BIGINT column is refused even when its value would fit, so the outcome depends on the column
// type and not on the data.
Result<std::int32_t> Rows::int32(std::size_t col) const {
    if (chunk_ == nullptr) return no_row();
    if (col >= types_.size()) return no_column(col);
    if (is_null(col)) return null_error(col);
    switch (types_[col]) {
        case DUCKDB_TYPE_INTEGER: return cell<std::int32_t>(chunk_, col, row_);
        case DUCKDB_TYPE_SMALLINT: return std::int32_t{cell<std::int16_t>(chunk_, col, row_)};
        case DUCKDB_TYPE_TINYINT: return std::int32_t{cell<std::int8_t>(chunk_, col, row_)};
        default: return type_error(col, "INTEGER");
    }
}

Result<double> Rows::float64(std::size_t col) const {
    if (chunk_ == nullptr) return no_row();
    if (col >= types_.size()) return no_column(col);
    if (is_null(col)) return null_error(col);
    switch (types_[col]) {
        case DUCKDB_TYPE_DOUBLE: return cell<double>(chunk_, col, row_);
        case DUCKDB_TYPE_FLOAT: return double{cell<float>(chunk_, col, row_)};
        default: return type_error(col, "DOUBLE");
    }
}

Result<bool> Rows::boolean(std::size_t col) const {
    if (chunk_ == nullptr) return no_row();
    if (col >= types_.size()) return no_column(col);
    if (is_null(col)) return null_error(col);
    if (types_[col] != DUCKDB_TYPE_BOOLEAN) return type_error(col, "BOOLEAN");
    return cell<bool>(chunk_, col, row_);
}

// Leaves the checks to optional_text and turns its absent value into an error. In `**value` the
// first star reaches the optional and the second the string, which is moved out.
Result<std::string> Rows::text(std::size_t col) const {
    auto value = optional_text(col);
    if (!value) return value.error();
    if (!value->has_value()) return null_error(col);
    return std::move(**value);
}

Result<std::optional<std::string>> Rows::optional_text(std::size_t col) const {
    if (chunk_ == nullptr) return no_row();
    if (col >= types_.size()) return no_column(col);
    // The type is checked before NULL here, the other way round from the numeric readers: a NULL
    // in a BIGINT column is reported as a type error.
    if (types_[col] != DUCKDB_TYPE_VARCHAR) return type_error(col, "VARCHAR");
    if (is_null(col)) return std::optional<std::string>{};
    auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk_, col)));
    // Points into the vector instead of copying the element: DuckDB keeps short strings inside the
    // duckdb_string_t itself, so the character pointer can lead into this very struct. The length
    // is passed along because the text is not NUL-terminated.
    duckdb_string_t* s = &data[row_];
    return std::optional<std::string>{std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s))};
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (statement_ != nullptr) duckdb_destroy_prepare(&statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (statement_ != nullptr) duckdb_destroy_prepare(&statement_);
}

Result<Statement> Statement::prepare(duckdb_connection connection, const char* sql) {
    duckdb_prepared_statement statement = nullptr;
    if (duckdb_prepare(connection, sql, &statement) != DuckDBSuccess) {
        // The message belongs to the statement, so it is copied into the Error before the
        // statement is destroyed. A failed prepare needs that destroy call as well.
        const char* message = statement != nullptr ? duckdb_prepare_error(statement) : nullptr;
        Error error{message != nullptr ? message : "failed to prepare statement"};
        duckdb_destroy_prepare(&statement);
        return error;
    }
    return Statement(statement);
}

// Turns the state of a bind call into a Result. DuckDB's bind functions return just success or
// failure, so the message is built from the 1-based index and the type name.
Result<void> Statement::bound(duckdb_state state, std::size_t index, std::string_view kind) {
    if (state == DuckDBSuccess) return {};
    return Error{fmt::format("Invalid Input Error: could not bind parameter {} as {}", index, kind)};
}

Result<void> Statement::bind_int64(std::size_t index, std::int64_t value) {
    return bound(duckdb_bind_int64(statement_, index, value), index, "BIGINT");
}

Result<void> Statement::bind_int32(std::size_t index, std::int32_t value) {
    return bound(duckdb_bind_int32(statement_, index, value), index, "INTEGER");
}

Result<void> Statement::bind_double(std::size_t index, double value) {
    return bound(duckdb_bind_double(statement_, index, value), index, "DOUBLE");
}

Result<void> Statement::bind_bool(std::size_t index, bool value) {
    return bound(duckdb_bind_boolean(statement_, index, value), index, "BOOLEAN");
}

Result<void> Statement::bind_text(std::size_t index, std::string_view value) {
    // A default-constructed string_view has a null data pointer. It is swapped for a valid pointer
    // while the size stays 0, so the parameter is bound as empty text and not as NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    return bound(duckdb_bind_varchar_length(statement_, index, data, value.size()), index,
                 "VARCHAR (text must be valid UTF-8)");
}

Result<void> Statement::bind_null(std::size_t index) {
    return bound(duckdb_bind_null(statement_, index), index, "NULL");
}

Result<Rows> Statement::execute() {
    duckdb_result result;
    if (duckdb_execute_prepared(statement_, &result) != DuckDBSuccess) {
        // The result is filled in on failure too and owns this message: copy first, then destroy.
        // On success the result is not destroyed here, because the Rows object takes it over.
        const char* message = duckdb_result_error(&result);
        Error error{message != nullptr ? message : "failed to execute statement"};
        duckdb_destroy_result(&result);
        return error;
    }
    return Rows(result);
}

}  // namespace velmora_app::db
