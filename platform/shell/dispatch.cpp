/*
 * Routes one page call to a plugin or to the application's handler, and rejects it when nobody
 * takes it. parse_bridge_message turns the page's JSON into a command and argument text,
 * is_own_origin judges the page's address, and Builder::dispatch receives both outcomes from its
 * caller. The access policy is asked before a plugin is looked up, so a refused name gets the same
 * answer whether or not the plugin exists.
 */
#include "platform/shell/shell.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace platform::shell {

std::string permission_denied(std::string_view command, std::string_view label) {
    return fmt::format("{} not allowed for window {} of this origin", command, label);
}

std::optional<BridgeMessage> parse_bridge_message(const JsonCodec& json, std::string_view json_text) {
    if (!json.is_object(json_text)) return std::nullopt;
    const auto cmd_text = json.member(json_text, "cmd");
    if (!cmd_text) return std::nullopt;
    auto command = json.string(*cmd_text);
    if (!command || command->empty()) return std::nullopt;
    BridgeMessage msg{std::move(*command), "{}"};
    if (auto args = json.member(json_text, "args"); args && *args != "null") {
        if (!json.is_object(*args)) return std::nullopt;
        msg.args = std::move(*args);
    }
    return msg;
}

bool is_own_origin(std::string_view uri) {
    // The slash closes the host name; without it a host such as localhostx would match too. The
    // bare origin with no slash after it does not match.
    const std::string prefix = std::string(kOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

std::string website_data_directory(std::string_view identifier) {
    gchar* dir = g_build_filename(g_get_user_data_dir(), std::string(identifier).c_str(), "webview", nullptr);
    std::string out(dir);
    g_free(dir);
    return out;
}

void Builder::dispatch(Invocation& call, bool own_origin, const AppContext& context,
                       const std::vector<Plugin>& plugins, const InvokeHandler& handler) {
    constexpr std::string_view kPluginPrefix = "plugin:";
    const std::string_view name = call.command;
    if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix) {
        if (!context.access.allows(name, call.window_label, own_origin)) {
            call.responder.reject(permission_denied(name, call.window_label));
            return;
        }
        // In plugin:opener|open_url the bar is at index 13, so the plugin is the 6 characters from
        // index 7, and the command is what follows the bar.
        const auto bar = name.find('|');
        if (bar != std::string_view::npos) {
            const std::string_view plugin = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
            const std::string_view command = name.substr(bar + 1);
            for (const auto& p : plugins) {
                // True means the plugin has taken over the answer, a reject included; false lets
                // the search go on. The names are views into call.command, so a plugin that
                // returns false must leave that string unchanged.
                if (p.name == plugin && p.handle(command, call, PluginEnv{context})) return;
            }
        }
        call.responder.reject(fmt::format("{} is not supported by this shell", name));
        return;
    }
    // The application's own commands are reachable only from the page of the own origin.
    if (!own_origin) {
        call.responder.reject(permission_denied(name, call.window_label));
        return;
    }
    if (!handler || !handler(call)) call.responder.reject(command_not_found(name));
}

}  // namespace platform::shell
