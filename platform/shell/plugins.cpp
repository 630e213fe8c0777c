// The URL opener and process control plugins.
#include "platform/log.hpp"
#include "platform/shell/shell.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <climits>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <unistd.h>

namespace platform::shell {

// Opens a URL in the user's default program. The handler returns true once it has answered the
// call, also when it rejects it, and false only for a command it does not know, so that dispatch
// can go on looking.
Plugin opener_plugin() {
    return Plugin{"opener", [](std::string_view command, Invocation& call, const PluginEnv& env) {
        if (command == "reveal_item_in_dir") {
            call.responder.reject("revealing files is not supported by this shell");
            return true;
        }
        if (command != "open_url") return false;
        // Builder::run refuses a context without a codec; a caller that uses Builder::dispatch
        // directly must supply one itself.
        const JsonCodec& json = *env.context.json;
        const auto url_text = json.member(call.args, "url");
        // member yields JSON text with its quotes still on, so string has to decode it. A number
        // or null gives nothing here and is rejected like a missing url.
        const auto url_value = url_text ? json.string(*url_text) : std::nullopt;
        if (!url_value) {
            call.responder.reject("invalid args `url` for command `open_url`: missing or not a string");
            return true;
        }
        // A request for a particular program is refused rather than ignored, since otherwise the
        // URL would open in a different program than the page asked for.
        if (const auto with = json.member(call.args, "with"); with && *with != "null") {
            call.responder.reject("opening with a named program is not supported");
            return true;
        }
        const std::string& url = *url_value;
        gchar* scheme = g_uri_parse_scheme(url.c_str());
        // The scheme is null when the text has none. The comparison ignores case, so FILE: counts
        // as well, and file URLs are refused whatever the access policy says.
        const bool is_file = scheme != nullptr && g_ascii_strcasecmp(scheme, "file") == 0;
        g_free(scheme);
        if (is_file || !env.context.access.url_allowed("plugin:opener|open_url", call.window_label, url)) {
            call.responder.reject(fmt::format("not allowed to open url {}", url));
            return true;
        }
        // Through GIO's default handler for the scheme: no shell, no command line.
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = fmt::format("failed to open url: {}", error != nullptr ? error->message : "unknown");
            if (error != nullptr) g_error_free(error);
            call.responder.reject(std::move(text));
            return true;
        }
        call.responder.resolve_json("null");
        return true;
    }};
}

// On success the page gets no answer, because the process ends inside the handler; only failures
// reach the responder, and after those the running program carries on.
Plugin process_plugin() {
    return Plugin{"process", [](std::string_view command, Invocation& call, const PluginEnv&) {
        if (command != "restart") return false;
        // Start the (possibly just replaced) program anew, then end this process.
        char exe[PATH_MAX];
        // readlink does not terminate its result, so one byte of the buffer is held back for the
        // terminator written below.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            call.responder.reject("cannot find the program to restart");
            return true;
        }
        exe[n] = '\0';
        // After an update replaced the file, the link names the old, deleted inode.
        std::string path(exe);
        constexpr std::string_view kDeleted = " (deleted)";
        // Turns "/opt/app (deleted)" into "/opt/app", the path where the replacement now lies. The
        // strict size comparison keeps the path from becoming empty.
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        std::snprintf(exe, sizeof exe, "%s", path.c_str());
        // The new process gets the program path as its only argument; the arguments this process
        // was started with are not passed on.
        gchar* argv[] = {exe, nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
            std::string text = fmt::format("restart failed: {}", error != nullptr ? error->message : "unknown");
            if (error != nullptr) g_error_free(error);
            call.responder.reject(std::move(text));
            return true;
        }
        platform::log::info("platform::shell", "restarting");
        // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output
        // has to be written out first.
        std::fflush(nullptr);
        std::_Exit(0);
    }};
}

}  // namespace platform::shell
