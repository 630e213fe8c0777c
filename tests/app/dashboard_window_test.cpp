// Runs the dashboard probe (tests/tools/dashboard_probe.cpp) under a virtual X server inside the
// private keyring: the application's window with the real command table reaches the dashboard the
// way a returning user does (the test wallet connected in the wallet kit's dialog, the agent known
// to the loopback fake exchange), shows a stopped engine with its candle chart drawn, starts the
// engine from the page against the loopback fake, shows the engine's snapshot following two trade
// bursts, and stops it again. The screenshots of the stopped layout, the chart and the running
// layout are written under the test programs' directory, in dashboard-window/.
#include "tests/app/probe_runner.hpp"
#include "tests/app/test_keyring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace velmora_app::testing;

TEST(DashboardWindow, ReturningUserSeesTheEngineRunAgainstTheFakeExchangeUnderXvfb) {
    const fs::path probe = next_to_tests("dashboard_probe");
    if (auto why = cannot_start(probe)) GTEST_SKIP() << *why;
    if (!in_private_keyring()) GTEST_SKIP() << kNoPrivateKeyring;

    const fs::path shots = next_to_tests("dashboard-window");
    const auto r = run_under_xvfb(probe, shots, 240);
    if (cannot_run(r)) GTEST_SKIP() << "the probe cannot run here: " << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    expect_lines(r, {"ok test wallet chosen in the wallet dialog",
                     "ok dashboard with a stopped engine, markets, mid price and statistics loaded",
                     "ok candle chart drawn on its canvas",
                     "ok engine running, status chip \"LIVE\"",
                     "ok dashboard follows the engine after trade burst 1: \"MARKET CONTEXT Price $97121.6",
                     "ok dashboard follows the engine after trade burst 2: \"MARKET CONTEXT Price $97481.6",
                     "ok engine stopped from the page", "ok dashboard probe"});
    expect_screenshots(shots, {"dashboard-stopped.png", "dashboard-chart.png", "dashboard-running.png"});
}

}  // namespace
