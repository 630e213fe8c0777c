// Runs the real-window probe (tests/tools/window_probe.cpp) under a virtual X server: the embedded
// page starts, hands its network to the back end and shows the welcome screen; a command sent
// through the page's bridge is answered, an error text with a NUL inside comes back whole and a call
// that is no JSON is answered; the window keeps its minimum size; the market-price feed's events
// (fed by a loopback fake exchange) reach our own page and no other, and get_mid_prices answers the
// feed's map through the bridge.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Window, PageShowsTheWelcomeScreenAndItsCommandsAreAnsweredUnderXvfb) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path probe = self.parent_path() / "window_probe";
    if (!fs::exists(probe)) GTEST_SKIP() << "window_probe is not built";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    // WebKit's own processes keep memory until exit; the probe's leak report would be noise.
    const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME=" + (self.parent_path() / "probe-data").string() +
                            " timeout 120 xvfb-run -a -s '-screen 0 1440x900x24' " + probe.string() + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) output += buf.data();
    const int status = ::pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77 || output.find("SKIP ") != std::string::npos || output.find("xvfb-run: error") != std::string::npos) {
        GTEST_SKIP() << "no X server could be started: " << output;
    }
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("ok page shows the welcome screen"), std::string::npos) << output;
    EXPECT_NE(output.find("ok page command answered"), std::string::npos) << output;
    EXPECT_NE(output.find("\"json\":\"{}\""), std::string::npos) << output;
    EXPECT_NE(output.find("ok bridge error text keeps what follows a NUL"), std::string::npos) << output;
    EXPECT_NE(output.find("ok call that is no JSON is answered with an error"), std::string::npos) << output;
    EXPECT_NE(output.find("ok minimum size 960x600"), std::string::npos) << output;
    EXPECT_NE(output.find("ok event delivered on own page"), std::string::npos) << output;
    EXPECT_NE(output.find("ok get_mid_prices answers the feed's map through the bridge"), std::string::npos) << output;
    EXPECT_NE(output.find("ok event withheld on foreign page"), std::string::npos) << output;
}
