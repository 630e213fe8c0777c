// Runs the dialog probe (tests/tools/dialog_probe.cpp) under a virtual X server, on several starts
// of the window, each with a fresh web view store: on each the wallet kit's connect dialog is
// opened and closed and "Back" is pressed, and each time the window's pixels come to show what the
// page holds (the page's own snapshot), the dialog's panel included. The captures of the last start
// are written under the test programs' directory, in dialog-window/.
#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 3;

struct ProbeRun {
    int code = -1;
    std::string output;
};

ProbeRun run_probe(const std::string& cmd) {
    ProbeRun r;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) r.output += buf.data();
    const int status = ::pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(DialogWindow, WalletDialogIsDrawnAndClosedOnEveryStartUnderXvfb) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path probe = self.parent_path() / "dialog_probe";
    if (!fs::exists(probe)) GTEST_SKIP() << "dialog_probe is not built";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";

    const fs::path shots = self.parent_path() / "dialog-window";
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::error_code ec;
        fs::remove_all(shots, ec);
        fs::create_directories(shots, ec);
        ASSERT_FALSE(ec) << shots << ": " << ec.message();
        velmora_app::testing::TempDir data;
        // WebKit's own processes keep memory until exit: no leak report. No accessibility bus either.
        const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 XDG_DATA_HOME=" + data.path().string() +
                                " XDG_CACHE_HOME=" + (data.path() / "cache").string() +
                                " timeout 300 xvfb-run -a -s '-screen 0 1440x900x24' " + probe.string() + " " +
                                shots.string() + " 2>&1";
        // xvfb-run -a can lose the race for a display number to another test starting one: try again.
        ProbeRun r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = run_probe(cmd);
            if (r.output.find("xvfb-run: error") == std::string::npos) break;
        }
        if (r.code == 77 || r.output.find("xvfb-run: error") != std::string::npos) {
            GTEST_SKIP() << "the probe cannot run here: " << r.output;
        }
        EXPECT_EQ(r.code, 0) << r.output;
        for (const char* line : {"ok wallet step drawn", "ok dialog drawn in the window",
                                 "ok dialog closed and the wallet step drawn again",
                                 "ok welcome screen drawn again after Back", "ok dialog probe"}) {
            EXPECT_NE(r.output.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << r.output;
        }
        if (::testing::Test::HasFailure()) break;
    }
    for (const char* name : {"wallet-step.png", "dialog-open.png"}) {
        const fs::path path = shots / name;
        EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 10'000) << path;
        std::printf("screenshot %s\n", path.c_str());
    }
}

}  // namespace
