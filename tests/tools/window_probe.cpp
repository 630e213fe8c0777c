// Real-window check of the shell's page side: opens the application's window with the embedded
// page and the real command dispatcher, waits until the page shows its welcome screen (its start-up
// `set_network` was answered), calls `get_config` through the page's bridge, then checks the
// window's minimum size and that back-end events reach our own page only. (The built program's window, title, size and drawn page are checked
// from outside the process by tests/app/program_window_test.cpp.)
//
//   window_probe     (needs a display; run it under xvfb-run)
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
platform::shell::AppHandle g_app;
int g_polls = 0;

void finish(int status) {
    g_status = status;
    platform::shell::probe::close();
}

// Emits one back-end event and reports whether the page now shown received it: our own page does,
// a page the view was navigated to does not.
void check_events(bool own_page) {
    static bool s_own_page;
    s_own_page = own_page;
    platform::shell::probe::evaluate(
        "window.__probe_events = [];"
        "document.addEventListener('velmora:event', (e) => window.__probe_events.push(e.detail));"
        "return location.href;",
        [](std::optional<std::string>) {
            g_app.emit_json("market-prices", "{\"BTC\":1.5}");
            g_timeout_add(
                300,
                [](gpointer) -> gboolean {
                    platform::shell::probe::evaluate("return window.__probe_events;", [](std::optional<std::string> got) {
                        const std::string text = got.value_or("<none>");
                        const bool delivered = text.find("market-prices") != std::string::npos;
                        const bool ok = delivered == s_own_page;
                        std::printf("%s event %s on %s page: %s\n", ok ? "ok" : "FAIL",
                                    delivered ? "delivered" : "withheld", s_own_page ? "own" : "foreign", text.c_str());
                        if (!ok) g_status = 1;
                        if (!s_own_page) {
                            finish(g_status);
                            return;
                        }
                        platform::shell::probe::load("about:blank");
                        g_timeout_add(
                            300, [](gpointer) -> gboolean { check_events(false); return G_SOURCE_REMOVE; }, nullptr);
                    });
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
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
            if (!ok) g_status = 1;
            check_events(true);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Waits for the reply to the probe's own command (see send_command).
void poll_command() {
    platform::shell::probe::evaluate("return window.__probe_reply;", [](std::optional<std::string> got) {
        const std::string text = got.value_or("null");
        if (text == "null" && ++g_polls < 200) {
            g_timeout_add(50, [](gpointer) -> gboolean { poll_command(); return G_SOURCE_REMOVE; }, nullptr);
            return;
        }
        const bool ok = text.find("\"ok\":true") != std::string::npos;
        std::printf("%s page command answered: %s\n", ok ? "ok" : "FAIL", text.c_str());
        if (!ok) g_status = 1;
        check_minimum_size();
    });
}

// The page's own command bridge, spoken directly: one `get_config` call whose reply the page
// keeps in window.__probe_reply.
void send_command() {
    platform::shell::probe::evaluate(
        "window.__probe_reply = null;"
        "document.addEventListener('velmora:reply', (e) => {"
        "  const r = JSON.parse(e.detail); if (r.id === 987654) window.__probe_reply = r; });"
        "document.dispatchEvent(new CustomEvent('velmora:invoke',"
        "  {detail: JSON.stringify({id: 987654, cmd: 'get_config', args: {}})}));"
        "return true;",
        [](std::optional<std::string>) {
            g_polls = 0;
            poll_command();
        });
}

// Waits until the page shows its welcome screen: the page's start-up handed its network to the
// back end (`set_network`) and the gate moved past "Initializing...".
void poll() {
    platform::shell::probe::evaluate(
        "const h = [...document.querySelectorAll('h1')].map((e) => e.textContent);"
        "return {headings: h, initializing: document.body.textContent.includes('Initializing...'),"
        " bridge: document.documentElement.dataset.velmoraBridge ?? null};",
        [](std::optional<std::string> json) {
            const std::string text = json.value_or("");
            if (text.find("Welcome to Velmora") == std::string::npos) {
                if (++g_polls > 400) {
                    std::printf("FAIL page never showed the welcome screen (last: %s)\n", text.c_str());
                    finish(1);
                    return;
                }
                g_timeout_add(50, [](gpointer) -> gboolean { poll(); return G_SOURCE_REMOVE; }, nullptr);
                return;
            }
            std::printf("ok page shows the welcome screen: %s\n", text.c_str());
            g_status = 0;
            send_command();
        });
}

}  // namespace

int main() {
    platform::log::install();
    auto error = platform::shell::Builder()
                     .plugin(platform::shell::updater_plugin())
                     .plugin(platform::shell::opener_plugin())
                     .plugin(platform::shell::process_plugin())
                     .setup([](platform::shell::AppHandle app) {
                         g_app = app;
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
