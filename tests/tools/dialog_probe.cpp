// Real-window check that the page's dialogs are drawn: one start of the application's window with
// the embedded page and the real command table, a new user's way to the wallet step, then the wallet
// kit's connect dialog opened and closed, each time until the window's pixels (the X server's, as
// the user sees them) show it.
//
//   dialog_probe OUT_DIR    prints one line per check ("ok ..." / "FAIL ..."), "shot <path>" per
//                           screenshot saved under OUT_DIR; exits 0 when all hold, 77 when it
//                           cannot run here (no display)
//
// The steps: welcome screen, "Get Started", the wallet step drawn (its pixels kept), "Connect
// Wallet": the dialog in the page and then its panel in the window's pixels (screenshot); the
// dialog's close button: the dialog gone from the page and the wallet step drawn again; "Back": the
// welcome screen drawn again. A step that the page takes but the window never shows fails after a
// generous wait. Run it under xvfb-run (see tests/app/dialog_window_test.cpp).
#include "app/commands/invoke.hpp"
#include "app/state.hpp"
#include "platform/shell/shell.hpp"
#include "tests/tools/window_probe_support.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace probe_support;

// Generous: the suite runs in parallel under the sanitizers, on machines with two cores.
constexpr auto kStepLimit = std::chrono::seconds(60);

// A rectangle of window pixels; empty: the whole window.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Probe {
    fs::path out;
    GdkPixbuf* wallet_step = nullptr;  // the wallet step as drawn before the dialog opened
    Box dialog;                        // the dialog's panel at rest
};
Probe* g = nullptr;

// The share of pixels in the rectangle that differ between two captures of the same size (a
// channel off by more than 8: the dialog's panel is only a little lighter than the page).
double changed_share(GdkPixbuf* a, GdkPixbuf* b, int x0, int y0, int w, int h) {
    if (a == nullptr || b == nullptr || gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) ||
        gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b)) {
        return -1;
    }
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    // A capture has three channels, a snapshot four (the last one alpha, opaque here).
    const int channels_a = gdk_pixbuf_get_n_channels(a), channels_b = gdk_pixbuf_get_n_channels(b);
    const int stride_a = gdk_pixbuf_get_rowstride(a), stride_b = gdk_pixbuf_get_rowstride(b);
    const guint8* pa = gdk_pixbuf_read_pixels(a);
    const guint8* pb = gdk_pixbuf_read_pixels(b);
    long changed = 0, all = 0;
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
            const guint8* ca = pa + y * stride_a + x * channels_a;
            const guint8* cb = pb + y * stride_b + x * channels_b;
            ++all;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(ca[c] - cb[c]) > 8) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return all > 0 ? static_cast<double>(changed) / static_cast<double>(all) : -1;
}

void save(GdkPixbuf* pixels, const std::string& name) {
    const fs::path path = g->out / name;
    if (pixels != nullptr && gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr)) {
        std::printf("shot %s\n", path.c_str());
    } else {
        std::printf("info could not save %s\n", path.c_str());
    }
    std::fflush(stdout);
}

// Waits until the window shows what the page holds: every 200 ms it has the web view draw the page
// as it now stands (its snapshot, drawn apart from the window's own drawing) and compares it with
// the window's pixels inside `box` (the whole window when empty). Runs `then` with the window's
// capture once they agree; fails the probe with `what` after the step limit, saving the window's
// last capture as `name` and the page's as "page-" + `name`.
void until_shown(Box box, std::function<void(GdkPixbuf*)> then, std::string what, std::string name) {
    struct Wait {
        Box box;
        std::function<void(GdkPixbuf*)> then;
        std::string what;
        std::string name;
        Clock::time_point deadline;
        static void poll(Wait* w) {
            WebKitWebView* view = probe_support::app_view();
            if (view == nullptr) {
                fail("no window with a web view");
                delete w;
                return;
            }
            webkit_web_view_get_snapshot(
                view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                [](GObject* object, GAsyncResult* result, gpointer data) {
                    auto* w = static_cast<Wait*>(data);
                    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                    GdkPixbuf* page = nullptr;
                    if (surface != nullptr) {
                        page = gdk_pixbuf_get_from_surface(surface, 0, 0, cairo_image_surface_get_width(surface),
                                                           cairo_image_surface_get_height(surface));
                        cairo_surface_destroy(surface);
                    }
                    GdkPixbuf* window = capture();
                    Box b = w->box;
                    if (window != nullptr && b.w == 0) b = {0, 0, gdk_pixbuf_get_width(window), gdk_pixbuf_get_height(window)};
                    const double share = page != nullptr && window != nullptr ? changed_share(window, page, b.x, b.y, b.w, b.h) : -1;
                    if (share >= 0 && share < 0.02) {
                        g_object_unref(page);
                        auto then = std::move(w->then);
                        delete w;
                        then(window);
                        return;
                    }
                    if (Clock::now() > w->deadline) {
                        save(window, w->name);
                        save(page, "page-" + w->name);
                        fail(fmt::format("{} ({:.0f}% of the pixels differ from the page's)", w->what, share * 100));
                        if (window != nullptr) g_object_unref(window);
                        if (page != nullptr) g_object_unref(page);
                        delete w;
                        return;
                    }
                    if (window != nullptr) g_object_unref(window);
                    if (page != nullptr) g_object_unref(page);
                    g_timeout_add(200, [](gpointer d) -> gboolean { poll(static_cast<Wait*>(d)); return G_SOURCE_REMOVE; }, w);
                },
                w);
        }
    };
    Wait::poll(new Wait{box, std::move(then), std::move(what), std::move(name), Clock::now() + kStepLimit});
}




// The open dialog's panel (its largest box inside the dialog element) in window pixels where it
// comes to rest: its layout box, before transforms (the panel slides in by a transform that the
// page's clock drives; a page whose drawing stalls keeps it part way).
constexpr const char* kDialogBox =
    "const d = document.querySelector('[role=\"dialog\"]');"
    "if (!d) return null;"
    "const layout = (e) => { let x = 0, y = 0; for (let n = e; n; n = n.offsetParent) { x += n.offsetLeft; y += n.offsetTop; }"
    "  return [x, y, e.offsetWidth, e.offsetHeight]; };"
    "let best = null;"
    "for (const e of [d, ...d.querySelectorAll('*')]) {"
    "  if (!(e instanceof HTMLElement)) continue;"
    "  const b = layout(e);"
    "  if (b[2] < window.innerWidth * 0.9 && (!best || b[2] * b[3] > best[2] * best[3])) best = b;"
    "}"
    "if (!best || best[2] < 100 || best[3] < 100) return null;"
    "return best.map((v) => Math.round(v * window.devicePixelRatio));";

// Whether the page has stopped moving: no animation runs (the screens fade in, the dialog slides).
constexpr const char* kStill = "document.getAnimations().every((a) => a.playState !== 'running')";

void welcome_again() {
    // "Back" from the wallet step: the welcome screen, drawn.
    until(click_script("Back"), is_true,
          [](std::string) {
              until(std::string("return [...document.querySelectorAll('h1')].some((h) => "
                                "h.textContent.includes('Welcome to Velmora')) && ") + kStill + ";",
                    is_true,
                    [](std::string) {
                        until_shown({},
                                    [](GdkPixbuf* now) {
                                        g_object_unref(now);
                                        std::printf("ok welcome screen drawn again after Back\n");
                                        std::fflush(stdout);
                                        finish(0);
                                    },
                                    "the page went back to the welcome screen but the window never showed it",
                                    "not-drawn-back.png");
                    },
                    "Back never led to the welcome screen");
          },
          "no Back button on the wallet step");
}

void close_dialog() {
    // The wallet kit's dialog closes with its own close button (its accessible name "Close").
    until("const b = document.querySelector('[role=\"dialog\"] button[aria-label=\"Close\"]');"
          "if (!b) return false; b.click(); return true;",
          is_true,
          [](std::string) {
              until(std::string("return document.querySelector('[role=\"dialog\"]') === null && ") + kStill + ";",
                    is_true,
                    [](std::string) {
                        until_shown({},
                                    [](GdkPixbuf* now) {
                                        const double share = changed_share(now, g->wallet_step, g->dialog.x, g->dialog.y,
                                                                           g->dialog.w, g->dialog.h);
                                        g_object_unref(now);
                                        std::printf("%s dialog closed and the wallet step drawn again (%.0f%% of the "
                                                    "dialog's box differs from before it opened)\n",
                                                    share < 0.05 ? "ok" : "FAIL", share * 100);
                                        std::fflush(stdout);
                                        if (share >= 0.05) {
                                            finish(1);
                                            return;
                                        }
                                        welcome_again();
                                    },
                                    "the dialog closed in the page but the window kept showing it",
                                    "not-drawn-closed.png");
                    },
                    "the dialog never closed in the page");
          },
          "the dialog has no close button");
}

void open_dialog() {
    until(click_script("Connect Wallet"), is_true,
          [](std::string) {
              until(kDialogBox, [](const std::string& v) { return !v.empty() && v != "null"; },
                    [](std::string box) {
                        Box& b = g->dialog;
                        if (std::sscanf(box.c_str(), "[%d,%d,%d,%d]", &b.x, &b.y, &b.w, &b.h) != 4) {
                            fail("the dialog's box could not be read: " + box);
                            return;
                        }
                        std::printf("info dialog open in the page at %s\n", box.c_str());
                        std::fflush(stdout);
                        until(std::string("return ") + kStill + ";", is_true,
                              [](std::string) {
                                  until_shown(g->dialog,
                                              [](GdkPixbuf* now) {
                                                  const double share = changed_share(now, g->wallet_step, g->dialog.x,
                                                                                     g->dialog.y, g->dialog.w, g->dialog.h);
                                                  save(now, "dialog-open.png");
                                                  g_object_unref(now);
                                                  std::printf("%s dialog drawn in the window (%.0f%% of its box "
                                                              "changed)\n", share > 0.3 ? "ok" : "FAIL", share * 100);
                                                  std::fflush(stdout);
                                                  if (share <= 0.3) {
                                                      finish(1);
                                                      return;
                                                  }
                                                  close_dialog();
                                              },
                                              "the dialog opened in the page but the window never drew it",
                                              "not-drawn-open.png");
                              },
                              "the dialog never came to rest");
                    },
                    "the wallet dialog never opened in the page");
          },
          "no Connect Wallet button");
}

void wallet_step() {
    until(click_script("Get Started"), is_true,
          [](std::string) {
              // The wallet kit shows its button (until then transparent) a moment after the screen.
              until(std::string("if (!document.body.innerText.includes('Connect Your Wallet')) return false;"
                                "const shown = (e) => { for (let n = e; n; n = n.parentElement) {"
                                "  if (getComputedStyle(n).opacity !== '1') return false; } return e.offsetParent !== null; };"
                                "return [...document.querySelectorAll('button')].some((b) => "
                                "  b.textContent.trim() === 'Connect Wallet' && shown(b)) && ") + kStill + ";",
                    is_true,
                    [](std::string) {
                        until_shown({},
                                    [](GdkPixbuf* now) {
                                        g->wallet_step = now;  // kept for the rest of the run
                                        std::printf("ok wallet step drawn\n");
                                        save(now, "wallet-step.png");
                                        open_dialog();
                                    },
                                    "the page showed the wallet step but the window never did",
                                    "not-drawn-wallet-step.png");
                    },
                    "the wallet step never showed");
          },
          "the welcome screen never showed its Get Started button");
}

}  // namespace

int main(int argc, char** argv) {
    const auto out = probe_support::start(argc, argv, "dialog_probe", kStepLimit);
    if (!out) return 2;
    Probe probe;
    g = &probe;
    probe.out = *out;
    auto [mid_prices_tx, mid_prices_rx] = platform::rt::watch<velmora_app::MidPrices>(velmora_app::MidPrices{});
    auto state = std::make_shared<velmora_app::AppState>(nullptr, std::move(mid_prices_rx));
    if (!probe_support::run(probe_support::app_shell(state)
            .setup([](platform::shell::AppHandle) { wallet_step(); })
            .invoke_handler(velmora_app::commands::invoke_handler))) {
        return 77;
    }
    if (probe.wallet_step != nullptr) g_object_unref(probe.wallet_step);
    probe_support::end("dialog probe");
}
