// The built program under a virtual X server: it gets through start-up, opens its window
// ("window shell running") and ends when told to (SIGTERM), leaving nothing running behind.
#include "tests/app/child_process.hpp"
#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process in group `group` that runs `program`, if any.
std::optional<pid_t> find_in_group(pid_t group, const fs::path& program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its closing parenthesis.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp != group) continue;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// Waits for `pid` to end until `deadline`; its wait status, or nothing when it still runs.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(ProgramWindow, OpensItsWindowUnderXvfbAndEndsOnSigterm) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed: the program's window cannot be opened here";
    }
    const fs::path program = fs::canonical(VELMORA_BINARY);
    velmora_app::testing::TempDir dir;
    fs::create_directories(dir.path() / "tmp");

    std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                    "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                                    "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                    "HOME=" + dir.path().string(),
                                    "TMPDIR=" + (dir.path() / "tmp").string(),  // xvfb-run's auth files
                                    "NO_COLOR=1",
                                    "VELMORA_NETWORK=testnet",
                                    // WebKit's own processes keep memory until exit: no leak report.
                                    "ASAN_OPTIONS=detect_leaks=0"};
    for (const char* keep : {"UBSAN_OPTIONS", "PATH"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string err_path = (dir.path() / "child.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so nothing is left behind
    posix_spawnattr_setpgroup(&attr, 0);
    std::string a0 = "xvfb-run", a1 = "-a", a2 = "-s", a3 = "-screen 0 1280x800x24", a4 = program.string();
    std::vector<char*> argv = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    pid_t runner = 0;
    const int spawned = ::posix_spawnp(&runner, "xvfb-run", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    // Whatever happens below, the whole group ends with the test.
    struct GroupGuard {
        pid_t group;
        bool reaped = false;
        ~GroupGuard() {
            ::kill(-group, SIGKILL);
            if (!reaped) ::waitpid(group, nullptr, 0);
        }
    } guard{runner};

    // Read the program's log until the window runs (or it ends, or time runs out).
    std::string log;
    bool running = false;
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (!running && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, static_cast<std::size_t>(n));
        running = log.find("window shell running") != std::string::npos;
    }
    ::close(out[0]);
    const std::string err = velmora_app::testing::read_file(err_path);
    if (!running && (log.find("xvfb-run: error") != std::string::npos || err.find("xvfb-run: error") != std::string::npos)) {
        GTEST_SKIP() << "no X server could be started: " << log << err;
    }
    ASSERT_TRUE(running) << "log:\n" << log << "\nstderr:\n" << err;
    EXPECT_NE(log.find("INFO platform::shell: window shell running window=main page=velmora://localhost/index.html"),
              std::string::npos)
        << log;

    // End the program itself; xvfb-run then stops its X server and returns the program's status.
    const auto velmora = find_in_group(runner, program);
    ASSERT_TRUE(velmora) << "the program is not running under xvfb-run";
    ASSERT_EQ(::kill(*velmora, SIGTERM), 0);
    const auto status = wait_until(runner, Clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(status) << "the program did not end after SIGTERM";
    guard.reaped = true;
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM) << velmora_app::testing::read_file(err_path);
    EXPECT_FALSE(find_in_group(runner, program));
}

}  // namespace
