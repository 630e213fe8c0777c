/*
 * Exercises the database layer against real files: the schema it creates, what survives a reopen,
 * its key/value store and its prepared statements. Each test opens a file in its own temporary
 * directory, then works either through set_kv and get_kv or through a locked session that
 * prepares, binds, executes and steps through rows. Tests that reopen first end their session and
 * release the database, because the same path is opened again. Schema checks read DuckDB's own
 * catalogue, so they see what was really stored.
 */
#include "app/db.hpp"

#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora_app {
namespace {

using testing::TempDir;

class DatabaseTest : public ::testing::Test {
protected:
    // The path is the same for the whole test, so a second open finds the file the first one left.
    std::filesystem::path file() const { return dir_.path() / "velmora.db"; }

    // Records a failure and returns null when opening fails. gtest's ASSERT macros cannot be used
    // in a function that returns a value, so each caller asserts on the pointer before using it.
    std::unique_ptr<Database> open() {
        auto db = Database::open(file());
        if (!db) ADD_FAILURE() << "open failed: " << db.error().message;
        return db ? std::move(*db) : nullptr;
    }

    // Reads the first column of the first row as an integer, so it suits queries such as COUNT(*)
    // that yield one non-null number. It locks a session of its own; tests call it while holding
    // none.
    std::int64_t count(Database& db, const char* sql) {
        auto session = db.lock();
        auto statement = session.prepare(sql);
        EXPECT_TRUE(statement) << statement.error().message;
        auto rows = statement->execute();
        EXPECT_TRUE(rows) << rows.error().message;
        EXPECT_TRUE(rows->next());
        return *rows->int64(0);
    }

    TempDir dir_;
};

// The table and column layout as DuckDB's catalogue reports it.
struct Column {
    std::string table;
    std::string name;
    std::string type;
    // True only where the catalogue's text says "YES".
    bool nullable;
};

// Rows come grouped by table and, within a table, in column order. Both layout tests rely on this:
// one uses a column's index as its position, the other joins the columns into one string.
std::vector<Column> catalogue(Database& db) {
    auto session = db.lock();
    auto statement = session.prepare(
        "SELECT table_name, column_name, data_type, is_nullable FROM information_schema.columns "
        "WHERE table_schema = 'main' ORDER BY table_name, ordinal_position");
    EXPECT_TRUE(statement) << statement.error().message;
    auto rows = statement->execute();
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<Column> columns;
    while (rows->next()) {
        columns.push_back({*rows->text(0), *rows->text(1), *rows->text(2), *rows->text(3) == "YES"});
    }
    return columns;
}

TEST_F(DatabaseTest, CreatesTheSixTablesWithTheirColumns) {
    auto db = open();
    ASSERT_TRUE(db);
    auto columns = catalogue(*db);

    std::map<std::string, std::vector<Column>> tables;
    // Appending keeps the catalogue's order, so tables[name][n] is the n-th column of that table.
    for (auto& c : columns) tables[c.table].push_back(c);
    // Must come before the lookups below, because operator[] adds an empty entry for a missing
    // name and would change the count. A missing table then shows up as a column count of 0.
    ASSERT_EQ(tables.size(), 6u);
    EXPECT_EQ(tables["indicators"].size(), 62u);
    EXPECT_EQ(tables["signal"].size(), 27u);
    EXPECT_EQ(tables["heartbeat"].size(), 14u);
    EXPECT_EQ(tables["orders"].size(), 13u);
    EXPECT_EQ(tables["trades"].size(), 13u);
    EXPECT_EQ(tables["app_kv"].size(), 2u);

    // Spot checks across the layout: position, type and nullability.
    struct Expect {
        std::string table;
        std::size_t position;
        std::string name;
        std::string type;
        bool nullable;
    };
    const std::vector<Expect> expected = {
        {"indicators", 0, "timestamp", "BIGINT", false},
        {"indicators", 8, "cdm_divergence", "BOOLEAN", false},
        {"indicators", 26, "funding_oi_regime", "VARCHAR", false},
        {"indicators", 61, "resilience_zscore", "DOUBLE", false},
        {"signal", 5, "amplifiers", "INTEGER", false},
        {"signal", 26, "flow_horizon_diverging", "BOOLEAN", false},
        {"heartbeat", 12, "event_rate", "INTEGER", false},
        {"heartbeat", 13, "warmed_up", "BOOLEAN", false},
        {"orders", 3, "order_id", "VARCHAR", false},
        {"orders", 12, "confidence", "VARCHAR", false},
        {"trades", 10, "setup_pattern", "VARCHAR", true},
        {"trades", 11, "confidence", "VARCHAR", true},
        {"trades", 12, "coin", "VARCHAR", false},
        {"app_kv", 0, "key", "VARCHAR", false},
        {"app_kv", 1, "value", "VARCHAR", false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.table + "." + e.name);
        // Guards the index on the next line. For a table that does not exist the lookup yields an
        // empty list, so this stops the test instead of reading out of range.
        ASSERT_LT(e.position, tables[e.table].size());
        const Column& c = tables[e.table][e.position];
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ(c.nullable, e.nullable);
    }
    // Every column outside the two optional trade columns is NOT NULL.
    for (const auto& c : columns) {
        if (c.table == "trades" && (c.name == "setup_pattern" || c.name == "confidence")) continue;
        if (c.table == "app_kv" && c.name == "key") continue;  // primary key
        EXPECT_FALSE(c.nullable) << c.table << "." << c.name;
    }

    // The key/value table's primary key is its only constraint index.
    auto session = db->lock();
    // DuckDB also lists NOT NULL constraints here, which nearly every column would contribute, so
    // the query keeps only keys and uniqueness.
    auto statement = session.prepare(
        "SELECT table_name, constraint_type FROM duckdb_constraints() "
        "WHERE constraint_type IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')");
    ASSERT_TRUE(statement);
    auto rows = statement->execute();
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(*rows->text(0), "app_kv");
    EXPECT_EQ(*rows->text(1), "PRIMARY KEY");
    // No second row means that no other table has a key. Rows with equal timestamps or order ids
    // are therefore accepted by the schema.
    EXPECT_FALSE(rows->next());
}

// Every column of the file format, in order: name, type, and "?" where NULL is allowed.
TEST_F(DatabaseTest, LayoutMatchesTheFileFormatColumnByColumn) {
    auto db = open();
    ASSERT_TRUE(db);
    // One string per table pins name, type, order and nullability together. Adding, renaming or
    // moving a column in the schema means changing the matching string here and the column counts
    // in the test above.
    const std::vector<std::pair<std::string, std::string>> layout = {
        {"indicators",
         "timestamp BIGINT, coin VARCHAR, price DOUBLE, amro_value DOUBLE, amro_upper_thresh DOUBLE, "
         "amro_lower_thresh DOUBLE, cdm_normalized DOUBLE, cdm_momentum DOUBLE, cdm_divergence BOOLEAN, "
         "vpin_rolling DOUBLE, vpin_directional DOUBLE, vpin_percentile DOUBLE, "
         "obi_weighted_imbalance DOUBLE, obi_velocity DOUBLE, obi_size_count_div DOUBLE, "
         "obi_microprice DOUBLE, obi_micro_dev_bps DOUBLE, obi_micro_zscore DOUBLE, wfi_smart_flow DOUBLE, "
         "wfi_retail_flow DOUBLE, wfi_whale_rate DOUBLE, sweep_active BOOLEAN, sweep_tradeable BOOLEAN, "
         "sweep_confidence DOUBLE, funding_zscore DOUBLE, funding_oi_delta DOUBLE, funding_oi_regime VARCHAR, "
         "funding_leverage_regime VARCHAR, funding_curvature DOUBLE, vol_1m DOUBLE, vol_1h DOUBLE, "
         "vol_regime VARCHAR, flow_imb_30s DOUBLE, flow_imb_1m DOUBLE, flow_imb_5m DOUBLE, "
         "flow_imb_15m DOUBLE, flow_imb_1h DOUBLE, spread_bps DOUBLE, vwap_session DOUBLE, vwap_daily DOUBLE, "
         "vwap_near BOOLEAN, rsi14_1m DOUBLE, rsi14_5m DOUBLE, rsi14_15m DOUBLE, rsi14_30m DOUBLE, "
         "kyle_lambda DOUBLE, kyle_lambda_zscore DOUBLE, kyle_r_squared DOUBLE, bipower_jump_ratio DOUBLE, "
         "bipower_continuous_vol DOUBLE, bipower_jump_vol DOUBLE, bipower_jump_detected BOOLEAN, "
         "bipower_jump_zscore DOUBLE, hawkes_intensity DOUBLE, hawkes_branching DOUBLE, "
         "hawkes_intensity_zscore DOUBLE, hawkes_cascade BOOLEAN, entropy_normalized DOUBLE, "
         "entropy_roc DOUBLE, resilience_speed DOUBLE, resilience_ratio DOUBLE, resilience_zscore DOUBLE"},
        {"signal",
         "timestamp BIGINT, coin VARCHAR, direction VARCHAR, pattern VARCHAR, confidence VARCHAR, "
         "amplifiers INTEGER, flow_state VARCHAR, book_state VARCHAR, smart_money_state VARCHAR, "
         "cdm_state VARCHAR, rsi_state VARCHAR, amro_state VARCHAR, vpin_state VARCHAR, sweep_state VARCHAR, "
         "trend_filter VARCHAR, sig_strength DOUBLE, sig_velocity DOUBLE, cdm_momentum_raw DOUBLE, "
         "cdm_momentum_zscore DOUBLE, vpin_directional_raw DOUBLE, flow_imb_30s_raw DOUBLE, "
         "flow_imb_5m_raw DOUBLE, spread_bps DOUBLE, price_vs_daily_vwap DOUBLE, rsi_composite_long INTEGER, "
         "rsi_composite_short INTEGER, flow_horizon_diverging BOOLEAN"},
        {"heartbeat",
         "timestamp BIGINT, coin VARCHAR, price DOUBLE, position_state VARCHAR, direction VARCHAR, "
         "favorable_bps DOUBLE, current_stop DOUBLE, equity DOUBLE, signal_direction VARCHAR, setup VARCHAR, "
         "vol_regime VARCHAR, spread_bps DOUBLE, event_rate INTEGER, warmed_up BOOLEAN"},
        {"orders",
         "timestamp BIGINT, coin VARCHAR, event VARCHAR, order_id VARCHAR, side VARCHAR, price DOUBLE, "
         "size DOUBLE, order_type VARCHAR, fill_price DOUBLE, fill_size DOUBLE, reason VARCHAR, "
         "pattern VARCHAR, confidence VARCHAR"},
        {"trades",
         "entry_time BIGINT, exit_time BIGINT, direction VARCHAR, entry_price DOUBLE, exit_price DOUBLE, "
         "size_btc DOUBLE, notional DOUBLE, pnl DOUBLE, fees DOUBLE, exit_reason VARCHAR, "
         "setup_pattern VARCHAR?, confidence VARCHAR?, coin VARCHAR"},
        {"app_kv",
         "key VARCHAR, value VARCHAR"},
    };
    std::map<std::string, std::string> found;
    for (const auto& c : catalogue(*db)) {
        // Builds the same notation as the strings above: a separator before every column but the
        // first, and "?" after a nullable type, as in "setup_pattern VARCHAR?".
        std::string& text = found[c.table];
        if (!text.empty()) text += ", ";
        text += c.name + " " + c.type + (c.nullable ? "?" : "");
    }
    // The loop below visits only the expected tables, so an extra table would go unseen without
    // this comparison.
    ASSERT_EQ(found.size(), layout.size());
    for (const auto& [table, columns] : layout) EXPECT_EQ(found[table], columns) << table;


    // Created in this order. DuckDB's catalogue keeps the creation order of the tables only within
    // the session that made them (a new file's tables are made before it is put in place), so the
    // order is seen where open creates tables in an existing file that has none.
    {
        // The inner block ends this session before the database is released and the file opened
        // again.
        auto session = db->lock();
        for (const char* table : {"indicators", "signal", "heartbeat", "orders", "trades", "app_kv"}) {
            ASSERT_TRUE(session.run((std::string("DROP TABLE ") + table).c_str()));
        }
    }
    // The first Database has to be gone before the same path is opened again. The file now exists
    // but holds no tables, so open creates them in place.
    db.reset();
    db = open();
    ASSERT_TRUE(db);
    auto session = db->lock();
    // Table ids grow as tables are created, so sorting by id gives the creation order.
    auto statement = session.prepare("SELECT table_name FROM duckdb_tables() ORDER BY table_oid");
    ASSERT_TRUE(statement) << statement.error().message;
    auto rows = statement->execute();
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::string> order;
    while (rows->next()) order.push_back(*rows->text(0));
    const std::vector<std::string> expected_order = {"indicators", "signal", "heartbeat", "orders", "trades", "app_kv"};
    EXPECT_EQ(order, expected_order);
}

// Opening must add only what is missing. A table that has the right name but other columns is left
// alone, neither rebuilt nor altered.
TEST_F(DatabaseTest, ReopeningKeepsRowsAndTablesOfAnyShape) {
    {
        auto db = open();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->set_kv("master_wallet_address", "0xabc"));
        // Taken after set_kv has finished and declared after db, so at the end of the block the
        // session is released first and the database closes after it.
        auto session = db->lock();
        ASSERT_TRUE(session.run("DROP TABLE orders"));
        // Takes the name of a schema table with a single column of another type, the plainest case
        // of a shape that open did not create.
        ASSERT_TRUE(session.run("CREATE TABLE orders (only_column INTEGER)"));
        ASSERT_TRUE(session.run("INSERT INTO orders VALUES (7)"));
    }
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_kv("master_wallet_address")->value_or("<absent>"), "0xabc");
    // The query names only_column, so it succeeds only if both the replaced shape and its row
    // survived the reopen.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM orders WHERE only_column = 7"), 1);
    // Still six: the odd orders table was counted as present, and no second copy was made.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'main'"), 6);
}

// Read and write for the owner and nothing for group or others. A file made with the common umask
// of 022 would be 0644 and fail here.
TEST_F(DatabaseTest, NewFileIsPrivateToItsOwner) {
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(testing::mode_of(file()), 0600u);
}

// Both failures must come back as an error carrying text, since that message is all a caller has
// to show.
TEST_F(DatabaseTest, OpenFailsWithTheDatabaseMessage) {
    // The directory of the file does not exist.
    auto db = Database::open(dir_.path() / "missing" / "velmora.db");
    ASSERT_FALSE(db);
    EXPECT_FALSE(db.error().message.empty());

    // A file that is not a database.
    {
        // Nothing exists at this path yet, because the failed open above used a different one. The
        // text is written first so that open meets an existing file it cannot read as a database.
        std::FILE* f = std::fopen(file().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("definitely not a database file, just some text that is long enough", f);
        std::fclose(f);
    }
    auto garbage = Database::open(file());
    ASSERT_FALSE(garbage);
    EXPECT_FALSE(garbage.error().message.empty());
}

// A lookup has three outcomes that must stay apart: an error, success with no such key, and
// success with a value, which may be empty text.
TEST_F(DatabaseTest, KeyValueCases) {
    auto db = open();
    ASSERT_TRUE(db);

    auto absent = db->get_kv("agent_wallet_address");
    // The outer result is a success although the key is missing; absence is reported by the empty
    // optional inside it.
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(absent->has_value());

    ASSERT_TRUE(db->set_kv("empty", ""));
    auto empty = db->get_kv("empty");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->has_value());
    // The first dereference opens the result, the second the optional.
    EXPECT_EQ(**empty, "");

    ASSERT_TRUE(db->set_kv("agent_wallet_address", "0x1111"));
    // Writing an existing key replaces its value. The count below shows that the old row is gone
    // and not merely hidden behind the newer one.
    ASSERT_TRUE(db->set_kv("agent_wallet_address", "0x2222"));
    EXPECT_EQ(db->get_kv("agent_wallet_address")->value_or(""), "0x2222");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM app_kv WHERE key = 'agent_wallet_address'"), 1);

    // Keys and values are data, never SQL.
    const std::string hostile = "x'); DROP TABLE app_kv; --";
    ASSERT_TRUE(db->set_kv(hostile, hostile));
    EXPECT_EQ(db->get_kv(hostile)->value_or(""), hostile);
    // The three keys are "empty", "agent_wallet_address" and the hostile one. The count also
    // proves that the table outlived the DROP TABLE text.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM app_kv"), 3);
}

// A replace is a delete followed by an insert, so the two must succeed or fail together. If the
// delete stood alone, a refused value would erase the old one.
TEST_F(DatabaseTest, FailedReplaceKeepsThePreviousValue) {
    auto db = open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->set_kv("master_wallet_address", "0xbefore"));

    // Text that is not UTF-8 is refused at the insert, after the delete has run.
    auto failed = db->set_kv("master_wallet_address", std::string("\xff\xfe", 2));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
    EXPECT_EQ(db->get_kv("master_wallet_address")->value_or("<lost>"), "0xbefore");

    // The connection is not left inside a transaction: later writes persist across a reopen.
    ASSERT_TRUE(db->set_kv("agent_wallet_address", "0xafter"));
    // Closing and reopening reads the state back from the file. A write caught in a transaction
    // left open would look right before this point and be lost after it.
    db.reset();
    db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_kv("master_wallet_address")->value_or("<lost>"), "0xbefore");
    EXPECT_EQ(db->get_kv("agent_wallet_address")->value_or("<lost>"), "0xafter");
}

// Parameters are numbered from 1 and result columns from 0, so the value bound at 3 is read back
// at 2.
TEST_F(DatabaseTest, StatementsBindAndReadEachKind) {
    auto db = open();
    ASSERT_TRUE(db);
    auto session = db->lock();
    // The casts give each parameter, and so each result column, a definite type. The last two are
    // both text, one to hold a value and one to hold NULL.
    auto statement = session.prepare("SELECT ?::BIGINT, ?::INTEGER, ?::DOUBLE, ?::BOOLEAN, ?::VARCHAR, ?::VARCHAR");
    ASSERT_TRUE(statement) << statement.error().message;
    // This is -(2^53 + 1), which a double cannot represent. Were the value passed through one on
    // the way in or out, it would come back changed by 1.
    ASSERT_TRUE(statement->bind_int64(1, -9007199254740993));
    ASSERT_TRUE(statement->bind_int32(2, -7));
    ASSERT_TRUE(statement->bind_double(3, 0.25));
    ASSERT_TRUE(statement->bind_bool(4, true));
    ASSERT_TRUE(statement->bind_text(5, "Ünïcode"));
    ASSERT_TRUE(statement->bind_null(6));
    auto rows = statement->execute();
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(*rows->int64(0), -9007199254740993);
    EXPECT_EQ(*rows->int32(1), -7);
    EXPECT_EQ(*rows->int64(1), -7);  // widening is fine
    EXPECT_EQ(*rows->float64(2), 0.25);
    EXPECT_EQ(*rows->boolean(3), true);
    EXPECT_EQ(*rows->text(4), "Ünïcode");
    // The read itself succeeds and the optional is empty, whereas text on the same column is an
    // error.
    EXPECT_FALSE(rows->optional_text(5)->has_value());
    // NULL where a value is required, and a type that does not convert, are errors.
    EXPECT_FALSE(rows->text(5));
    // Column 0 holds a value far outside the 32-bit range and must not be truncated. Column 4 is
    // text that is no number, and column 6 is one past the last.
    EXPECT_FALSE(rows->int32(0));
    EXPECT_FALSE(rows->float64(4));
    EXPECT_FALSE(rows->int64(6));
    // The select yields a single row, and the failed reads above have not disturbed the stepping.
    EXPECT_FALSE(rows->next());

    // Many rows cross DuckDB's chunk boundaries and all come back in order.
    auto range = session.prepare("SELECT range FROM range(?)");
    ASSERT_TRUE(range);
    // DuckDB hands out results in chunks of 2048 rows by default, so 5000 rows span three chunks
    // and cross two boundaries.
    ASSERT_TRUE(range->bind_int64(1, 5000));
    auto numbers = range->execute();
    ASSERT_TRUE(numbers) << numbers.error().message;
    // Serves as both the next value due and the count of rows seen. The final check is needed
    // because a loop that stopped early would have passed every comparison inside it.
    std::int64_t expected = 0;
    while (numbers->next()) EXPECT_EQ(*numbers->int64(0), expected++);
    EXPECT_EQ(expected, 5000);

    // The bad statement is refused when it is prepared, before any execute, and the parser's own
    // message is kept.
    auto broken = session.prepare("SELECT FROM WHERE");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("syntax"), std::string::npos) << broken.error().message;
}

// Eight threads each replace the same key five times, 40 replacements in all. If one thread's
// delete and insert could interleave with another's, two inserts could meet on the primary key and
// a write would fail.
TEST_F(DatabaseTest, ConcurrentWritersLeaveOneRow) {
    auto db = open();
    ASSERT_TRUE(db);
    constexpr int kWriters = 8;
    constexpr int kRounds = 5;
    std::vector<std::thread> writers;
    std::vector<bool> failures(kWriters, false);
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while threads already run; a
        // reference could give several writers the same name.
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                if (!db->set_kv("master_wallet_address", "writer-" + std::to_string(w))) failures[w] = true;
            }
        });
    }
    // All writers must be finished before their outcomes and the table are examined.
    for (auto& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_FALSE(failures[w]) << "writer " << w;
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM app_kv WHERE key = 'master_wallet_address'"), 1);
    auto last = db->get_kv("master_wallet_address");
    ASSERT_TRUE(last && last->has_value());
    // Which thread writes last is not determined, so only the common seven-character prefix can be
    // checked.
    EXPECT_EQ(last->value().substr(0, 7), "writer-");
}

}  // namespace
}  // namespace velmora_app
