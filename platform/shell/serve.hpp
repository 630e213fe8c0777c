// What the window shell answers for a request of its own scheme: the file of the path, else the
// path with ".html", else the path's "/index.html", else "/index.html" (so every route of the
// page's router loads the page). HTML answers carry the content security policy with the script
// hash sources added.
#pragma once

#include "platform/shell/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct ServedAsset {
    std::string path;  // the table key that answered
    std::string body;
    std::string mime_type;
    std::optional<std::string> csp;  // set on HTML answers when a policy is configured
};

// The MIME type of a path, from its extension.
std::string_view mime_type_for(std::string_view path);

// The policy with `sources` appended to its script-src directive (a script-src directive is added
// when the policy has none).
std::string csp_with_script_sources(std::string_view policy, const std::vector<std::string>& sources);

// The request path of a URL's path component: percent-decoding is not applied (the table's keys
// are plain), the query and fragment are already stripped by the caller.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                       std::string_view content_security_policy);

}  // namespace platform::shell
