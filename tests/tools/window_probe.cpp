// Real-window check of the shell: opens the application's window with the embedded page and the
// real command dispatcher, waits until the page shows the answer of `get_config` that it fetched
// through the bridge, checks the window's title and size, writes a screenshot and exits.
//
//   window_probe <screenshot.png>     (needs a display; run it under xvfb-run)
//
// Prints one line per check and exits 0 when all hold.
#include "app/commands/invoke.hpp"
#include "app/context/app_context.hpp"
#include "platform/log.hpp"
#include "platform/shell/shell.hpp"

#include <glib.h>

#include <cstdio>
#include <string>

namespace {

int g_status = 1;
int g_polls = 0;
std::string g_png;

void finish(int status) {
    g_status = status;
    platform::shell::probe::close();
}

// Asks for a size far below the minimum; the window stops at 960 by 600.
void check_minimum_size() {
    platform::shell::probe::resize(200, 150);
    g_polls = 0;
    g_timeout_add(
        20,
        [](gpointer) -> gboolean {
            const auto info = platform::shell::probe::window_info();
            if (info.width == 1280 && info.height == 800 && ++g_polls < 100) return G_SOURCE_CONTINUE;
            const bool ok = info.width == 960 && info.height == 600;
            std::printf("%s minimum size %dx%d\n", ok ? "ok" : "FAIL", info.width, info.height);
            finish(ok ? g_status : 1);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void poll() {
    platform::shell::probe::evaluate(
        "const e = document.getElementById('config-answer');"
        "return e ? {state: e.dataset.state, text: e.textContent, bridge: document.documentElement.dataset.velmoraBridge ?? null} : null;",
        [](std::optional<std::string> json) {
            const std::string text = json.value_or("");
            if (text.find("\"state\":\"done\"") == std::string::npos &&
                text.find("\"state\":\"error\"") == std::string::npos) {
                if (++g_polls > 200) {
                    std::printf("FAIL page never showed an answer (last: %s)\n", text.c_str());
                    finish(1);
                    return;
                }
                g_timeout_add(50, [](gpointer) -> gboolean { poll(); return G_SOURCE_REMOVE; }, nullptr);
                return;
            }
            const bool answer_ok = text.find("\"text\":\"{}\"") != std::string::npos;
            std::printf("%s page shows the get_config answer: %s\n", answer_ok ? "ok" : "FAIL", text.c_str());
            const auto info = platform::shell::probe::window_info();
            const bool window_ok = info.title == "Velmora" && info.width == 1280 && info.height == 800;
            std::printf("%s window \"%s\" %dx%d\n", window_ok ? "ok" : "FAIL", info.title.c_str(), info.width,
                        info.height);
            const int status = answer_ok && window_ok ? 0 : 1;
            platform::shell::probe::snapshot(g_png, [status](bool ok) {
                std::printf("%s screenshot %s\n", ok ? "ok" : "FAIL", g_png.c_str());
                g_status = ok ? status : 1;
                check_minimum_size();
            });
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe <screenshot.png>\n");
        return 2;
    }
    g_png = argv[1];
    platform::log::install();
    auto error = platform::shell::Builder()
                     .plugin(platform::shell::updater_plugin())
                     .plugin(platform::shell::opener_plugin())
                     .plugin(platform::shell::process_plugin())
                     .setup([](platform::shell::AppHandle) {
                         g_timeout_add(100, [](gpointer) -> gboolean { poll(); return G_SOURCE_REMOVE; }, nullptr);
                     })
                     .invoke_handler(velmora_app::commands::invoke_handler)
                     .run(velmora_app::context::build_app_context());
    if (error) {
        std::printf("SKIP %s\n", error->c_str());
        return 77;
    }
    return g_status;
}
