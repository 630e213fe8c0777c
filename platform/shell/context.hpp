// Everything the window shell needs to know of the application, fixed at build time: identity,
// the window, the content security policy, the embedded page, the icon, the command access policy,
// the updater's settings and the JSON reading lent to the shell.
#pragma once

#include "platform/shell/access.hpp"
#include "platform/shell/asset_table.hpp"
#include "platform/shell/json.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // page inside the embedded table, e.g. "index.html"
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest
    std::string pubkey;                  // Ed25519 public key, Base64 of the 32 raw bytes
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release text, empty for a release
    auto operator<=>(const SemVer&) const = default;
    static std::optional<SemVer> parse(std::string_view text);
};
bool semver_less(const SemVer& a, const SemVer& b);  // precedence order

struct PackageInfo {
    std::string name;
    std::string version;
    SemVer semver;
    std::string description;
    std::string authors;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    UpdaterSettings updater;
};

struct AppContext {
    AppConfig config;
    const AssetTable* assets = nullptr;
    std::vector<std::uint8_t> icon_rgba;  // 32 x 32 pixels, 4 bytes each, rows top to bottom
    int icon_size = 32;
    PackageInfo package;
    CommandAccessPolicy access;
    // The JSON reading the shell borrows from the application (see json.hpp); required.
    std::shared_ptr<const JsonCodec> json;
};

}  // namespace platform::shell
