// Our window shell over GTK 3 and WebKitGTK: one window showing the embedded page from the
// "velmora://localhost/" scheme, the page command bridge, events pushed to the page, managed
// state, a setup hook and the shell's own plugins (URL opener, self-updater, process control).
//
//   platform::shell::Builder()
//       .plugin(platform::shell::updater_plugin())
//       .plugin(platform::shell::opener_plugin())
//       .plugin(platform::shell::process_plugin())
//       .manage(state)
//       .setup([](platform::shell::AppHandle app) { ... })
//       .invoke_handler(velmora_app::commands::invoke_handler)
//       .run(std::move(context));
//
// The page calls `invoke(name, args)` (ui/src/lib/bridge.ts); the call reaches the shell only from
// the top frame of the page served from the own scheme. Names "plugin:<plugin>|<command>" go to the
// plugins after the context's access policy allowed them; all other names go to the invoke
// handler. Answers are delivered back on the GTK main thread, whichever thread answers.
#pragma once

#include "platform/shell/app.hpp"
#include "platform/shell/context.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

inline constexpr const char* kScheme = "velmora";
inline constexpr const char* kHost = "localhost";
inline constexpr const char* kOrigin = "velmora://localhost";

// What a plugin sees of the running application.
struct PluginEnv {
    const AppContext& context;
};

struct Plugin {
    std::string name;  // "opener" handles "plugin:opener|<command>"
    // Handles `command` (the part after '|'); returns false when the plugin has no such command.
    std::function<bool(std::string_view command, Invocation& call, const PluginEnv& env)> handle;
};

Plugin opener_plugin();
Plugin updater_plugin();
Plugin process_plugin();

class Builder {
public:
    Builder();
    Builder& plugin(Plugin p);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        core_->states.manage(std::move(value));
        return *this;
    }
    Builder& setup(std::function<void(AppHandle)> hook);
    Builder& invoke_handler(InvokeHandler handler);
    // Where command tasks run (the application's runtime).
    Builder& spawner(Spawner spawn);

    // Builds the window from `context` and runs the GTK main loop on the calling thread until the
    // window is closed. An error text when the shell cannot start (no display, ...).
    std::optional<std::string> run(AppContext context);

    // Dispatches one page call as the bridge does (access check, plugins, handler, not found).
    // Used by the window's message handler and by tests.
    static void dispatch(Invocation& call, bool own_origin, const AppContext& context,
                         const std::vector<Plugin>& plugins, const InvokeHandler& handler);

private:
    std::shared_ptr<AppCore> core_;
    std::vector<Plugin> plugins_;
    std::function<void(AppHandle)> setup_;
    InvokeHandler handler_;
};

// The text the page receives when the access policy refuses a shell command.
std::string permission_denied(std::string_view command, std::string_view label);

// Parses one bridge message {"cmd": name, "args": {...}} from the page. Nothing when malformed:
// not a JSON object, no non-empty string "cmd", or "args" neither an object nor null. The
// arguments come out as compact JSON object text, "{}" when absent or null.
struct BridgeMessage {
    std::string command;
    std::string args;
};
std::optional<BridgeMessage> parse_bridge_message(const JsonCodec& json, std::string_view json_text);

// Whether a page URL belongs to the application's own origin.
bool is_own_origin(std::string_view uri);

// For real-window checks: run on the GTK main thread while the shell runs.
namespace probe {
// Evaluates `script` (a function body returning a value) in the page's top frame; the callback
// gets its value as JSON text, or nothing on error.
void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done);
// The window's title and inner size.
struct WindowInfo {
    std::string title;
    int width = 0, height = 0;
};
WindowInfo window_info();
// Asks for a new inner size, as a user dragging the window's edge would.
void resize(int width, int height);
// Loads another address into the view.
void load(const std::string& uri);
// Closes the window, which ends the run loop.
void close();
}  // namespace probe

// The website data directory of the web view: <data home>/<identifier>/webview.
std::string website_data_directory(std::string_view identifier);

}  // namespace platform::shell
