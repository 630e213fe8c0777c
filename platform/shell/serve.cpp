/*
 * Finds the embedded file that answers a request path and prepares its body, MIME type and content
 * security policy. serve_asset tries a fixed list of table keys; the key that hits, not the
 * requested path, then decides the type through mime_type_for and the script hashes that
 * csp_with_script_sources adds for HTML.
 */
#include "platform/shell/serve.hpp"

#include <array>
#include <utility>

namespace platform::shell {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

// The match is case-sensitive, so .PNG falls through to the generic type. Each extension has its
// only dot in front, so at most one entry can match and their order is free. The returned views
// point at string literals and stay valid.
std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(name, ext)) return type;
    }
    return "application/octet-stream";
}

std::string csp_with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
    std::string extra;
    for (const auto& s : sources) {
        extra += ' ';
        extra += s;
    }
    // With nothing to add, the policy is returned exactly as given; otherwise it is rebuilt with
    // trimmed directives, empty ones dropped, joined by "; ".
    if (extra.empty()) return std::string(policy);
    std::string out;
    bool found = false;
    std::size_t pos = 0;
    // The last directive may have no semicolon: semi then becomes the policy's size and pos ends
    // one past it, which stops the loop. An empty policy passes through once and adds nothing.
    while (pos <= policy.size()) {
        std::size_t semi = policy.find(';', pos);
        if (semi == std::string_view::npos) semi = policy.size();
        std::string_view directive = policy.substr(pos, semi - pos);
        std::string_view trimmed = directive;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        if (!trimmed.empty()) {
            if (!out.empty()) out += "; ";
            out += trimmed;
            const std::string_view name = trimmed.substr(0, trimmed.find(' '));
            // The whole name is compared, so script-src-elem is left alone. With the source
            // 'sha256-x', "script-src 'self'" becomes "script-src 'self' 'sha256-x'".
            if (name == "script-src") {
                out += extra;
                found = true;
            }
        }
        pos = semi + 1;
    }
    if (!found) {
        if (!out.empty()) out += "; ";
        out += "script-src";
        out += extra;
    }
    return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                       std::string_view content_security_policy) {
    const std::string base = path.empty() ? std::string("/") : std::string(path);
    std::string dir = base;
    // Without this, /docs/ would look up /docs//index.html.
    if (dir.back() == '/') dir.pop_back();
    // For /settings the keys are /settings, /settings.html, /settings/index.html and /index.html,
    // and the first hit wins. An unknown /x.js therefore gets the page as text/html, and nothing
    // is returned only when /index.html is missing as well.
    const std::array<std::string, 4> candidates{base, base + ".html", dir + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = table.get(candidate);
        if (!bytes) continue;
        ServedAsset served{candidate, std::move(*bytes), std::string(mime_type_for(candidate)), std::nullopt};
        if (served.mime_type == "text/html" && !content_security_policy.empty()) {
            served.csp = csp_with_script_sources(content_security_policy, table.csp_hash_sources(candidate));
        }
        return served;
    }
    return std::nullopt;
}

}  // namespace platform::shell
