// Runs the dialog probe (tests/tools/dialog_probe.cpp) under a virtual X server, on several starts
// of the window, each with a fresh web view store: on each the wallet kit's connect dialog is
// opened and closed and "Back" is pressed, and each time the window's pixels come to show what the
// page holds (the page's own snapshot), the dialog's panel included. The captures of the last start
// are written under the test programs' directory, in dialog-window/.
#include "tests/app/probe_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace velmora_app::testing;

constexpr int kStarts = 3;

TEST(DialogWindow, WalletDialogIsDrawnAndClosedOnEveryStartUnderXvfb) {
    const fs::path probe = next_to_tests("dialog_probe");
    if (auto why = cannot_start(probe)) GTEST_SKIP() << *why;

    const fs::path shots = next_to_tests("dialog-window");
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const auto r = run_under_xvfb(probe, shots, 300);
        if (cannot_run(r)) GTEST_SKIP() << "the probe cannot run here: " << r.output;
        EXPECT_EQ(r.code, 0) << r.output;
        expect_lines(r, {"ok wallet step drawn", "ok dialog drawn in the window",
                         "ok dialog closed and the wallet step drawn again", "ok welcome screen drawn again after Back",
                         "ok dialog probe"});
        if (::testing::Test::HasFailure()) break;
    }
    expect_screenshots(shots, {"wallet-step.png", "dialog-open.png"});
}

}  // namespace
