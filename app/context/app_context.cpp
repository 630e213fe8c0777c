/*
 * Assembles the application context the shell starts from: window, security policy, updater
 * settings, assets, icon, package data, command permissions and JSON codec. `build_app_context`
 * fills one local value step by step and returns it, calling `build_access_policy` and
 * `build_icon` for the two larger parts. Neither helper reads the context or the other's result. A
 * version constant that does not parse ends the build with an exception.
 */
#include "app/context/app_context.hpp"

#include "app/context/embedded_assets.hpp"
#include "app/context/json_codec.hpp"

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace velmora_app::context {

namespace {

using platform::shell::CommandAccessPolicy;
using platform::shell::CommandGrant;

// Update endpoints and the public key that signs releases. Empty: the application never offers
// an update (every check fails) until a release channel is configured here.
const std::vector<std::string> kUpdateEndpoints = {};
constexpr const char* kUpdatePublicKey = "";

// The 26 commands of the window's default permission set.
constexpr std::initializer_list<const char*> kWindowDefaults = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
    "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "internal_toggle_maximize"};

// Collects the grants in a map keyed by plugin and command, for example "plugin:window|close".
// Calls for the same plugin add to what is there, so one command can hold several grants.
CommandAccessPolicy build_access_policy() {
    CommandAccessPolicy policy;
    const auto grant = [&](const char* plugin, std::initializer_list<const char*> commands,
                           std::vector<std::string> urls = {}) {
        for (const char* c : commands) {
            // The first use of a key creates its empty list, and later ones append. The text
            // "main" equals the window label set in `build_app_context`; change both together.
            policy.allowed[std::string("plugin:") + plugin + "|" + c].push_back(CommandGrant{"main", true, urls});
        }
    };
    grant("app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
                  "shell_version"});
    grant("event", {"emit", "emit_to", "listen", "unlisten"});
    grant("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    grant("menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                   "create_default", "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                   "set_as_help_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled",
                   "set_accelerator", "is_checked", "set_checked", "set_icon"});
    // The opener's default set, then its explicit grant with a command scope.
    grant("opener", {"open_url", "reveal_item_in_dir"});
    // After this line `open_url` holds two grants, one without URL patterns and one with these
    // two, while `reveal_item_in_dir` holds one.
    grant("opener", {"open_url"}, {"https://*", "http://*"});
    grant("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                   "is_absolute"});
    grant("process", {"restart"});
    grant("resources", {"close"});
    grant("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                   "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
    grant("updater", {"check", "download", "install", "download_and_install"});
    grant("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    // The window's default set twice (the core defaults and the explicit window set), and five more.
    grant("window", kWindowDefaults);
    // Appends a second, equal grant, so "plugin:window|title" ends with two entries; the five
    // commands below are not in the default set and get one each.
    grant("window", kWindowDefaults);
    grant("window", {"close", "maximize", "minimize", "set_size", "set_title"});
    policy.opener_global_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return policy;
}

// The application icon at 32 by 32: a green diamond with a cut corner on the dark background.
std::vector<std::uint8_t> build_icon() {
    // 32 * 32 pixels of 4 bytes make 4096 bytes; the loops overwrite each of them, so no pixel
    // stays transparent.
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Pixels are stored row by row: x = 1, y = 2 is pixel 65 and starts at byte 260.
            std::uint8_t* p = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            // The centre lies between pixels 15 and 16, which makes the shape symmetric in both
            // directions. Both distances end in .5, so their sum is a whole number and the
            // comparisons below are exact.
            const double dx = std::abs(x - 15.5), dy = std::abs(y - 15.5);
            // The sum of the two distances draws a diamond. In column 15, row 3 gives 0.5 + 12.5 =
            // 13 and is inside, while row 2 gives 14 and is outside.
            const bool diamond = dx + dy <= 13.0;
            const bool inner = dx + dy <= 6.0;
            // Sums from 7 to 13 are painted green; the middle, up to 6, takes the background
            // colour, leaving a hollow diamond.
            if (diamond && !inner) {
                p[0] = 0x00; p[1] = 0xff; p[2] = 0x9c; p[3] = 0xff;
            } else {
                p[0] = 0x0a; p[1] = 0x0a; p[2] = 0x0f; p[3] = 0xff;
            }
        }
    }
    return rgba;
}

}  // namespace

platform::shell::AppContext build_app_context() {
    platform::shell::AppContext ctx;
    ctx.config.product_name = "Velmora";
    ctx.config.identifier = kIdentifier;
    // The designated initialisers must follow the order in which `WindowConfig` declares its
    // members, or the code does not compile.
    ctx.config.windows.push_back(platform::shell::WindowConfig{
        .label = "main",
        .title = "Velmora",
        .url = "index.html",
        .width = 1280,
        .height = 800,
        .min_width = 960,
        .min_height = 600,
        .resizable = true,
    });
    ctx.config.content_security_policy = kContentSecurityPolicy;
    ctx.config.updater.endpoints = kUpdateEndpoints;
    ctx.config.updater.pubkey = kUpdatePublicKey;
    // The context holds a pointer to the assets, so the object behind it must outlive the context.
    ctx.assets = &embedded_assets();
    ctx.icon_rgba = build_icon();
    ctx.package.name = "velmora-app";
    ctx.package.version = kVersion;
    // The version text and its parsed form come from the same constant, so they cannot disagree. A
    // parse failure is a mistake in the program, not in user input, hence the `logic_error`.
    auto semver = platform::shell::SemVer::parse(kVersion);
    if (!semver) throw std::logic_error("malformed built-in version");
    ctx.package.semver = *semver;
    ctx.package.description = "Velmora desktop trading application";
    ctx.package.authors = "";
    ctx.access = build_access_policy();
    ctx.json = json_codec();
    return ctx;
}

}  // namespace velmora_app::context
