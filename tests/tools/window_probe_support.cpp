// The real-window probes' shared pieces (see window_probe_support.hpp).
#include "tests/tools/window_probe_support.hpp"

#include "app/context/app_context.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace probe_support {

namespace {

// Outcome shared by the whole run: it starts at 0, set_failed, finish and fail can make it
// nonzero, and end turns it into the last line and the exit code. Nothing here sets it back to 0,
// so a failed check survives a later finish(0).
int g_status = 0;
// Read when until is called, to fix that wait's deadline; a wait already under way keeps the
// deadline it was given.
Clock::duration g_step_limit = std::chrono::seconds(60);

}  // namespace

std::optional<std::filesystem::path> start(int argc, char** argv, const char* name, Clock::duration step_limit) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", name);
        return std::nullopt;
    }
    platform::log::install();
    g_step_limit = step_limit;
    std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    return out;
}

// A false return leaves g_status untouched, so the caller has to pick its own exit code for a
// skip; calling end after it could still print "ok".
bool run(platform::shell::Builder shell) {
    auto error = shell.run(velmora_app::context::build_app_context());
    if (error) {
        std::printf("SKIP %s\n", error->c_str());
        return false;
    }
    return true;
}

void end(const std::string& what) {
    std::printf("%s %s\n", g_status == 0 ? "ok" : "FAIL", what.c_str());
    // _Exit does not flush stdio buffers, so without this the last lines could be lost when stdout
    // is a pipe or file.
    std::fflush(stdout);
    std::_Exit(g_status);
}

void set_failed() { g_status = 1; }

void finish(int status) {
    if (status != 0) g_status = status;
    platform::shell::probe::close();
}

void fail(const std::string& what) {
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
    finish(1);
}

GtkWindow* app_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
        auto* window = GTK_WINDOW(w->data);
        const char* title = gtk_window_get_title(window);
        if (title != nullptr && std::string_view(title) == "Velmora" && gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = window;
        }
    }
    // Frees only the list; the windows still belong to GTK, and the returned pointer is borrowed.
    g_list_free(windows);
    return found;
}

WebKitWebView* app_view() {
    GtkWindow* window = app_window();
    if (window == nullptr) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

GdkPixbuf* capture() {
    GtkWindow* window = app_window();
    if (window == nullptr) return nullptr;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A widget has no GdkWindow until it is realized, so this can be null even though the window
    // was found.
    if (gdk == nullptr) return nullptr;
    return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
}

void until(std::string script, std::function<bool(const std::string&)> holds, std::function<void(std::string)> then,
           std::string what) {
    struct Wait {
        std::string script;
        std::function<bool(const std::string&)> holds;
        std::function<void(std::string)> then;
        std::string what;
        Clock::time_point deadline;
        // Exactly one pending evaluation or timer holds w at a time, and the branch that ends the
        // wait deletes it. The condition is tested before the deadline, so a late answer that
        // holds still passes.
        static void poll(Wait* w) {
            platform::shell::probe::evaluate(w->script, [w](std::optional<std::string> got) {
                const std::string value = got.value_or("");
                if (w->holds(value)) {
                    // Moved out first because w is freed before the call; the continuation can
                    // then start another until with nothing left over from this one.
                    auto then = std::move(w->then);
                    delete w;
                    then(value);
                    return;
                }
                if (Clock::now() > w->deadline) {
                    fail(w->what + " (last: " + value + ")");
                    delete w;
                    return;
                }
                g_timeout_add(100, [](gpointer data) -> gboolean { poll(static_cast<Wait*>(data)); return G_SOURCE_REMOVE; },
                              w);
            });
        }
    };
    Wait::poll(new Wait{std::move(script), std::move(holds), std::move(then), std::move(what), Clock::now() + g_step_limit});
}

bool is_true(const std::string& value) { return value == "true"; }

// Finding and clicking happen in one evaluation, so until(click_script("Get Started"), is_true,
// ...) retries while the value is false and stops after the first click. The trimmed text must
// match exactly: "Get Started now" does not. The label lands inside a single-quoted script string,
// so it must not contain a quote or backslash. A null scope gives false, which simply means
// another try.
std::string click_script(const std::string& label, const std::string& scope) {
    return fmt::format(
        "const scope = {};"
        "if (!scope) return false;"
        "const b = [...scope.querySelectorAll('button')].find((e) => e.textContent.trim() === '{}' && "
        "  e.offsetParent !== null && !e.disabled);"
        "if (!b) return false; b.click(); return true;",
        scope, label);
}

platform::shell::Builder app_shell(std::shared_ptr<velmora_app::AppState> state) {
    platform::shell::Builder builder;
    builder.plugin(platform::shell::updater_plugin())
        .plugin(platform::shell::opener_plugin())
        .plugin(platform::shell::process_plugin())
        .manage(std::move(state));
    return builder;
}

void start_market_feed(platform::shell::AppHandle app, velmora_app::MidPriceSender tx, std::string url) {
    velmora_app::market_feed::Settings settings;
    // The chain argument is ignored, so a network change still leads to the same address; the
    // lambda owns the string because the feed outlives this call.
    settings.endpoint = [url = std::move(url)](quandrel::hypercore::Chain) { return url; };
    settings.connection.emplace();
    platform::rt::spawn(velmora_app::market_feed::run(app, std::move(tx), std::move(settings)));
}

}  // namespace probe_support
