/*
 * Tests application start-up at two levels. In process, the tests call functions in `startup`
 * directly and inspect the returned state, the captured log events and the files left on disk. As
 * a child process, the built program runs with a chosen environment, and its exit code, output and
 * database file are checked; one test also kills it at each write in turn. Every test that starts
 * the application points `XDG_DATA_HOME` at a `data` directory inside its own temporary directory.
 * Nothing creates that directory beforehand except where a test says so, so a first start has to
 * make it.
 */
#include "app/startup.hpp"

#include "app/db.hpp"
#include "platform/log.hpp"
#include "tests/app/child_process.hpp"
#include "tests/app/temp_dir.hpp"
#include "tests/app/traced_child.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

namespace velmora_app {
namespace {

using testing::mode_of;
using testing::TempDir;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
public:
    // A name saved as nullopt was not set before the test, so it is unset again; setting it to an
    // empty string would leave a different environment behind.
    ~EnvGuard() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // Only the first call for a name saves the old value. A test may therefore set `HOME` six
    // times in a loop, and the destructor still restores what was there before the first change. A
    // null `value` unsets the variable.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            // The value is copied into a string at once because the pointer from getenv may stop
            // being valid after the setenv or unsetenv below.
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// For queries that yield a single integer, such as COUNT(*): only column 0 of the first row is
// read.
std::int64_t count(Database& db, const char* sql) {
    auto session = db.lock();
    auto statement = session.prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message;
    auto rows = statement->execute();
    EXPECT_TRUE(rows) << rows.error().message;
    EXPECT_TRUE(rows->next());
    return *rows->int64(0);
}

// Sorted by name in the query itself, so callers can compare the result with a literal list in
// alphabetical order.
std::vector<std::string> table_names(Database& db) {
    auto session = db.lock();
    auto statement = session.prepare(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' ORDER BY table_name");
    EXPECT_TRUE(statement);
    auto rows = statement->execute();
    EXPECT_TRUE(rows);
    std::vector<std::string> names;
    while (rows->next()) names.push_back(*rows->text(0));
    return names;
}

// Runs start-up inside the test process. `env_` is declared after `dir_` and so is destroyed
// first: the environment stops pointing into the temporary directory before that directory is
// removed.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("XDG_DATA_HOME", data_home().c_str());
        env_.set("VELMORA_NETWORK", "testnet");
    }
    std::filesystem::path data_home() const { return dir_.path() / "data"; }
    std::filesystem::path db_file() const { return data_home() / "com.velmora.app" / "velmora.db"; }

    // Returns an empty `Started` after recording a failure, because the ASSERT macros cannot be
    // used in a function that returns a value. Callers must check `started.state` with ASSERT_TRUE
    // before they dereference it.
    startup::Started start() {
        auto prepared = startup::prepare();
        if (auto* fatal = std::get_if<startup::Fatal>(&prepared)) {
            ADD_FAILURE() << "fatal: " << fatal->message;
            return {};
        }
        return std::get<startup::Started>(std::move(prepared));
    }

    TempDir dir_;
    EnvGuard env_;
};

TEST_F(StartupTest, FirstStartCreatesPrivateFilesTablesAndEmptyState) {
    // Must exist before `start()`, since the events checked below are logged while start-up runs.
    platform::log::Capture capture;
    auto started = start();
    ASSERT_TRUE(started.state);

    EXPECT_EQ(mode_of(data_home()), 0700u);
    EXPECT_EQ(mode_of(data_home() / "com.velmora.app"), 0700u);
    // The modes are compared in full, so an owner bit too few fails just like a group bit too
    // many.
    EXPECT_EQ(mode_of(db_file()), 0600u);

    const std::vector<std::string> expected = {"app_kv", "heartbeat", "indicators", "orders", "signal", "trades"};
    EXPECT_EQ(table_names(*started.state->db), expected);

    EXPECT_TRUE(started.state->mid_prices.get().empty());
    // Two layers are unwrapped here: the outer optional says whether the lock was obtained, and
    // the inner one, reached through the guard, is the engine slot, which is empty after start-up.
    auto slot = started.state->engine.try_lock();
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE((**slot).has_value());

    // The first two events: the network selection, then the database path.
    auto events = capture.events();
    // Later events are allowed; the size check only makes the two indexed reads below valid.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].target, "velmora_app::network");
    EXPECT_EQ(events[0].message, "network config updated");
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, "network");
    EXPECT_EQ(events[0].fields[0].value, "Testnet");
    EXPECT_EQ(events[1].target, "velmora_app");
    EXPECT_EQ(events[1].message, "opening database");
    ASSERT_EQ(events[1].fields.size(), 1u);
    EXPECT_EQ(events[1].fields[0].name, "path");
    EXPECT_EQ(events[1].fields[0].value, db_file().string());
}

TEST_F(StartupTest, SecondStartKeepsEveryRow) {
    {
        auto started = start();
        ASSERT_TRUE(started.state);
        ASSERT_TRUE(started.state->db->set_kv("master_wallet_address", "0xfeed"));
        // Declared after `started`, so the session ends before the database it came from. The
        // enclosing block then closes the first start completely before the second one opens the
        // same file.
        auto session = started.state->db->lock();
        ASSERT_TRUE(session.run(
            "INSERT INTO trades VALUES (1, 2, 'long', 100.0, 101.0, 0.1, 10.0, 0.1, 0.01, 'tp', NULL, NULL, 'BTC')"));
    }
    auto started = start();
    ASSERT_TRUE(started.state);
    EXPECT_EQ(started.state->db->get_kv("master_wallet_address")->value_or(""), "0xfeed");
    EXPECT_EQ(count(*started.state->db, "SELECT COUNT(*) FROM trades"), 1);
    // Still six: creating the tables over an existing file neither fails nor adds any.
    EXPECT_EQ(table_names(*started.state->db).size(), 6u);
}

TEST_F(StartupTest, UncreatableDirectoryIsFatal) {
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before `prepare()` runs.
    std::ofstream(data_home()) << "a file where the data directory should be";
    auto prepared = startup::prepare();
    auto* fatal = std::get_if<startup::Fatal>(&prepared);
    ASSERT_NE(fatal, nullptr);
    // 20 is ENOTDIR on Linux: a directory cannot be created below a path that is a regular file.
    EXPECT_EQ(fatal->message, "failed to create app data directory: Not a directory (os error 20)");
}

TEST_F(StartupTest, ExistingDirectoriesAreUsedUnchanged) {
    std::filesystem::create_directories(data_home() / "com.velmora.app");
    // Set explicitly because the mode given by create_directories depends on the umask. 0750
    // differs from the 0700 used for new directories, so tightening an existing one would show.
    std::filesystem::permissions(data_home() / "com.velmora.app", std::filesystem::perms(0750));
    // An empty result means success; a value would carry the error.
    ASSERT_FALSE(startup::create_private_dirs(data_home() / "com.velmora.app"));
    EXPECT_EQ(mode_of(data_home() / "com.velmora.app"), 0750u);

    // Every missing ancestor is created private.
    const auto deep = dir_.path() / "a" / "b" / "c";
    ASSERT_FALSE(startup::create_private_dirs(deep));
    for (auto p : {dir_.path() / "a", dir_.path() / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
}

// An absolute `XDG_DATA_HOME` wins. A relative or empty one counts as unset, and `HOME` plus
// `/.local/share` is used. With `HOME` empty or unset too, the home directory comes from the
// password database.
TEST(UserDataDirTest, FollowsXdgThenHome) {
    EnvGuard env;
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> expected;  // nullopt: the password database's home
    };
    const Case cases[] = {
        {"/srv/data", "/home/u", "/srv/data"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, "", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    std::optional<std::string> password_share;
    // An account without a home directory leaves `password_share` empty, and `user_data_dir()` is
    // then expected to return nothing as well.
    if (struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir && pw->pw_dir[0]) {
        password_share = std::string(pw->pw_dir) + "/.local/share";
    }
    for (const auto& c : cases) {
        // The null checks are needed because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string("xdg=") + (c.xdg ? c.xdg : "<unset>") + " home=" + (c.home ? c.home : "<unset>"));
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        auto dir = startup::user_data_dir();
        auto expected = c.expected ? c.expected : password_share;
        // Fatal on a mismatch, so that whenever `dir` has a value below, `expected` has one to
        // dereference too.
        ASSERT_EQ(dir.has_value(), expected.has_value());
        if (dir) {
            EXPECT_EQ(dir->string(), *expected);
        }
    }
}

TEST(DatabasePathTest, FallsBackToTheWorkingDirectory) {
    EXPECT_EQ(startup::database_path(std::filesystem::path("/srv/data")).string(),
              "/srv/data/com.velmora.app/velmora.db");
    EXPECT_EQ(startup::database_path(std::nullopt).string(), "./com.velmora.app/velmora.db");
}

// The built program, run as a child process.
class ProgramTest : public ::testing::Test {
protected:
    std::filesystem::path data_home() const { return dir_.path() / "data"; }
    std::filesystem::path db_file() const { return data_home() / "com.velmora.app" / "velmora.db"; }

    // `extra_env` is appended to the two fixed variables. The scratch directory is a sibling of
    // `data`, so making it does not create the data directory. A test may call this repeatedly,
    // since create_directories accepts an existing directory.
    testing::ChildResult run(std::vector<std::string> extra_env) {
        std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home().string(), "HOME=" + dir_.path().string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::filesystem::create_directories(dir_.path() / "scratch");
        return testing::run_child(VELMORA_BINARY, env, dir_.path(), dir_.path() / "scratch");
    }

    TempDir dir_;
};

// Without a display the program gets through every start-up step and stops only where the window
// shell fails to open its window.
void expect_stopped_at_window(const testing::ChildResult& result) {
    // Other start-up failures exit with 101 too, so the code alone does not show how far the
    // program got; the message prefix below does.
    EXPECT_EQ(result.exit_code, 101) << result.err;
    // `rfind(prefix, 0) == 0` is a starts-with test: the search may match only at position 0.
    EXPECT_EQ(result.err.rfind("error while running velmora application: ", 0), 0u) << result.err;
}

TEST_F(ProgramTest, NormalStartLogsNetworkThenDatabase) {
    // The mixed-case `TestNet` is accepted and logged as `Testnet`. `NO_COLOR` keeps escape codes
    // out of the lines, which regex_match has to match from end to end.
    auto result = run({"NO_COLOR=1", "VELMORA_NETWORK=TestNet"});
    expect_stopped_at_window(result);
    auto lines = testing::lines_of(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "  INFO velmora_app::network: network config updated network=Testnet")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "  INFO velmora_app: opening database path=.*")))
        << lines[1];
    // The 5 skips `path=`. The path is compared as plain text, so its dots and other special
    // characters need no escaping in the pattern above.
    EXPECT_EQ(lines[1].substr(lines[1].find("path=") + 5), db_file().string());
    EXPECT_TRUE(std::filesystem::exists(db_file()));
}

// Any non-empty `NO_COLOR` turns colour off, even `false`; an empty one counts as unset.
TEST_F(ProgramTest, NoColorDecidesTheColourCodes) {
    struct Case {
        std::vector<std::string> env;
        bool colour;
    };
    const Case cases[] = {
        {{}, true},
        {{"NO_COLOR="}, true},
        {{"NO_COLOR=1"}, false},
        {{"NO_COLOR=false"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "NO_COLOR unset" : c.env[0]);
        // The runs share one data directory, so the passes after the first start on an existing
        // database.
        auto result = run(c.env);
        expect_stopped_at_window(result);
        auto lines = testing::lines_of(result.out);
        ASSERT_GE(lines.size(), 2u);
        if (c.colour) {
            EXPECT_NE(lines[0].find("\x1b[32m INFO\x1b[0m"), std::string::npos) << lines[0];
            EXPECT_NE(lines[1].find("opening database"), std::string::npos);
        } else {
            EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
        }
    }
}

TEST_F(ProgramTest, UncreatableDataDirectoryEndsWith101) {
    std::ofstream(data_home()) << "a file where the data directory should be";
    auto result = run({"NO_COLOR=1"});
    EXPECT_EQ(result.exit_code, 101);
    // Compared whole: this one line is everything the program may write to its error output.
    EXPECT_EQ(result.err, "failed to create app data directory: Not a directory (os error 20)\n");
    auto lines = testing::lines_of(result.out);
    // One line only: the data directory is created before the database path is logged, so a
    // failure there ends the log after the network line.
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_NE(lines[0].find("network config updated"), std::string::npos);
}

TEST_F(ProgramTest, DatabaseHeldByAnotherProcessEndsWith101) {
    std::filesystem::create_directories(db_file().parent_path());
    // `held` lives to the end of the test, so this process keeps the database file locked while
    // the child tries to open it.
    auto held = Database::open(db_file());
    ASSERT_TRUE(held) << held.error().message;

    auto result = run({"NO_COLOR=1"});
    EXPECT_EQ(result.exit_code, 101);
    const std::string prefix = "failed to open database: ";
    ASSERT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
    EXPECT_NE(result.err.find("lock"), std::string::npos) << result.err;
    // A single newline: the error must stay on one line even when it includes the database's own
    // text.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    auto lines = testing::lines_of(result.out);
    // Two lines place the failure at the open itself, after the path was logged.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_NE(lines[1].find("opening database"), std::string::npos);
}

// A first start killed (SIGKILL) at each of its writes to the data directory in turn: whatever it
// left, the next start opens the database with its six tables, leaves no half-made file behind, and
// everything the killed start had created is private. The writes are the process's own system calls
// (DuckDB's included), counted on an uninterrupted first start.
TEST_F(ProgramTest, FirstStartKilledAtAnyWriteLeavesADatabaseTheNextStartOpens) {
    // The traced child gets exactly this list and inherits nothing, so anything it needs is named
    // here. Leak detection is off because LeakSanitizer does not work under ptrace.
    std::vector<std::string> env = {"XDG_DATA_HOME=" + data_home().string(), "HOME=" + dir_.path().string(),
                                    "NO_COLOR=1", "ASAN_OPTIONS=detect_leaks=0"};
    for (const char* keep : {"UBSAN_OPTIONS", "PATH"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    const auto scratch = dir_.path() / "scratch";
    std::filesystem::create_directories(scratch);
    // A system call counts when its path contains this name. Making the parent `data` directory
    // and writing to the scratch files therefore do not count.
    const std::string marker = "com.velmora.app";

    // With `kill_at` 0 the child is never killed; this run only counts the writes and ends at the
    // window with 101.
    const auto whole = testing::run_killed_at_write(VELMORA_BINARY, env, dir_.path(), scratch, marker, 0);
    if (!whole.started) GTEST_SKIP() << "this system does not let a test trace its child process";
    ASSERT_FALSE(whole.killed);
    EXPECT_EQ(whole.exit_code, 101) << testing::read_file(scratch / "traced.err");
    // Guards the rest of the test: with no counted writes the loop would check nothing, and with
    // only one, `whole.writes / 2` below would be 0, which means no kill.
    ASSERT_GE(whole.writes, 4);
    // Files the program creates are its user's alone, from the first one on.
    EXPECT_EQ(whole.umask_at_first_write, std::optional<unsigned>(077));

    // The kill comes at the entry of write `n`, so writes 1 to n - 1 have happened and write `n`
    // has not.
    for (int n = 1; n <= whole.writes; ++n) {
        SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(whole.writes));
        // Each pass must be a first start again, or its write numbers would not correspond to
        // those counted above.
        std::filesystem::remove_all(data_home());
        const auto killed = testing::run_killed_at_write(VELMORA_BINARY, env, dir_.path(), scratch, marker, n);
        ASSERT_TRUE(killed.killed);
        // The error_code overloads end the walk quietly if the directory is missing, where the
        // throwing ones would abort the test.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(data_home(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            EXPECT_EQ(testing::mode_of(it->path()) & 077u, 0u) << it->path();
        }

        // The next start: the directory step, then the database.
        ASSERT_FALSE(startup::create_private_dirs(db_file().parent_path()).has_value());
        {
            // The inner block closes the database before the directory is listed, so the listing
            // shows what remains after a normal close.
            auto db = Database::open(db_file());
            ASSERT_TRUE(db) << db.error().message;
            EXPECT_EQ(table_names(**db), (std::vector<std::string>{"app_kv", "heartbeat", "indicators", "orders",
                                                                   "signal", "trades"}));
        }
        for (const auto& entry : std::filesystem::directory_iterator(db_file().parent_path())) {
            const std::string name = entry.path().filename().string();
            // Besides the database itself only DuckDB's write-ahead log may remain.
            EXPECT_TRUE(name == "velmora.db" || name == "velmora.db.wal") << name;
        }
        EXPECT_EQ(testing::mode_of(db_file()), 0600u);
    }

    // And the program itself starts (up to its window) after a kill in the middle of the creation.
    std::filesystem::remove_all(data_home());
    // With four writes, for example, this kills at the second. The data it leaves behind is what
    // the untraced `run` below starts on.
    ASSERT_TRUE(testing::run_killed_at_write(VELMORA_BINARY, env, dir_.path(), scratch, marker, whole.writes / 2).killed);
    expect_stopped_at_window(run({"NO_COLOR=1"}));
}

}  // namespace
}  // namespace velmora_app

namespace velmora_app {
namespace {

TEST(InstallLoggingTest, SecondInstallIsFatal) {
    // The first install may already have happened in this process; the next one always fails.
    (void)startup::install_logging();
    auto fatal = startup::install_logging();
    ASSERT_TRUE(fatal.has_value());
    // Only the prefix is fixed; the reason after it is left open.
    EXPECT_EQ(fatal->message.rfind("Unable to install global subscriber: ", 0), 0u) << fatal->message;
}

}  // namespace
}  // namespace velmora_app
