// Runs the dashboard probe (tests/tools/dashboard_probe.cpp) under a virtual X server inside the
// private keyring: the application's window with the real command table reaches the dashboard the
// way a returning user does (the test wallet connected in the wallet kit's dialog, the agent known
// to the loopback fake exchange), shows a stopped engine with its candle chart drawn, starts the
// engine from the page against the loopback fake, shows the engine's snapshot following two trade
// bursts, and stops it again. The screenshots of the stopped layout, the chart and the running
// layout are written under the test programs' directory, in dashboard-window/.
#include "tests/app/temp_dir.hpp"
#include "tests/app/test_keyring.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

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

TEST(DashboardWindow, ReturningUserSeesTheEngineRunAgainstTheFakeExchangeUnderXvfb) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path probe = self.parent_path() / "dashboard_probe";
    if (!fs::exists(probe)) GTEST_SKIP() << "dashboard_probe is not built";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    if (!velmora_app::testing::in_private_keyring()) GTEST_SKIP() << velmora_app::testing::kNoPrivateKeyring;

    const fs::path shots = self.parent_path() / "dashboard-window";
    std::error_code ec;
    fs::remove_all(shots, ec);
    fs::create_directories(shots, ec);
    ASSERT_FALSE(ec) << shots << ": " << ec.message();
    // A fresh web view store: no wallet session remembered from an earlier run.
    velmora_app::testing::TempDir data;
    // WebKit's own processes keep memory until exit: no leak report. No accessibility bus either.
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 XDG_DATA_HOME=" + data.path().string() +
                            " XDG_CACHE_HOME=" + (data.path() / "cache").string() +
                            " timeout 240 xvfb-run -a -s '-screen 0 1440x900x24' " + probe.string() + " " +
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
    for (const char* line : {"ok test wallet chosen in the wallet dialog",
                             "ok dashboard with a stopped engine, markets, mid price and statistics loaded",
                             "ok candle chart drawn on its canvas",
                             "ok engine running, status chip \"LIVE\"",
                             "ok dashboard follows the engine after trade burst 1: \"MARKET CONTEXT Price $97121.6",
                             "ok dashboard follows the engine after trade burst 2: \"MARKET CONTEXT Price $97481.6",
                             "ok engine stopped from the page", "ok dashboard probe"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << r.output;
    }
    for (const char* name : {"dashboard-stopped.png", "dashboard-chart.png", "dashboard-running.png"}) {
        const fs::path path = shots / name;
        EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 10'000) << path;
        std::printf("screenshot %s\n", path.c_str());
    }
}

}  // namespace
