// Runs one of the real-window probes of tests/tools (a program that drives the application's
// window and prints "ok ..." / "FAIL ..." per check and "shot <path>" per screenshot) under a
// virtual X server, and checks what it printed and saved.
//
//   const auto probe = next_to_tests("dialog_probe");
//   if (auto why = cannot_start(probe)) GTEST_SKIP() << *why;
//   const ProbeRun r = run_under_xvfb(probe, shots, 300);
//   if (cannot_run(r)) GTEST_SKIP() << "the probe cannot run here: " << r.output;
//   expect_lines(r, {"ok dialog probe"});
//
// The probe gets a fresh web view store (no wallet session remembered from an earlier run),
// no leak report (WebKit's own processes keep memory until exit) and no accessibility bus.
#pragma once

#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

namespace velmora_app::testing {

struct ProbeRun {
    int code = -1;  // the exit code; -1 when it did not exit normally
    std::string output;
};

// A file beside the running test program (the probes and the screenshots' directories live there).
inline std::filesystem::path next_to_tests(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// Why `probe` cannot be started here (not built, no xvfb-run); nothing when it can.
inline std::optional<std::string> cannot_start(const std::filesystem::path& probe) {
    if (!std::filesystem::exists(probe)) return probe.filename().string() + " is not built";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) return "xvfb-run is not installed";
    return std::nullopt;
}

// Runs `cmd` through the shell, collecting what it prints.
inline ProbeRun run_command(const std::string& cmd) {
    ProbeRun r;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) r.output += buf.data();
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Runs `probe OUT_DIR` under xvfb-run on a 1440x900 screen, killed after `timeout_seconds`, with
// `out` emptied first and a fresh web view store.
inline ProbeRun run_under_xvfb(const std::filesystem::path& probe, const std::filesystem::path& out,
                               int timeout_seconds) {
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out, ec);
    if (ec) return {-1, out.string() + ": " + ec.message()};
    const TempDir data;
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 XDG_DATA_HOME=" + data.path().string() +
                            " XDG_CACHE_HOME=" + (data.path() / "cache").string() + " timeout " +
                            std::to_string(timeout_seconds) + " xvfb-run -a -s '-screen 0 1440x900x24' " +
                            probe.string() + " " + out.string() + " 2>&1";
    // xvfb-run -a can lose the race for a display number to another test starting one: try again.
    ProbeRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = run_command(cmd);
        if (r.output.find("xvfb-run: error") == std::string::npos) break;
    }
    return r;
}

// Whether the probe could not run here (it said so, or no virtual X server started).
inline bool cannot_run(const ProbeRun& r) {
    return r.code == 77 || r.output.find("xvfb-run: error") != std::string::npos;
}

// Each of `lines` stands in the probe's output.
inline void expect_lines(const ProbeRun& r, std::initializer_list<const char*> lines) {
    for (const char* line : lines) {
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << r.output;
    }
}

// Each of the screenshots `names` was saved under `dir` (and is more than a blank image); their
// paths are printed for whoever looks at them.
inline void expect_screenshots(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::filesystem::path path = dir / name;
        EXPECT_TRUE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 10'000) << path;
        std::printf("screenshot %s\n", path.c_str());
    }
}

}  // namespace velmora_app::testing
