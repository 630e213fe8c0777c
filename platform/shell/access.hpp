// Which of the shell's own commands ("plugin:<plugin>|<command>") the page may call: a grant names
// a window label pattern and requires the page to come from the application's own origin; a grant
// may carry a URL scope (the opener's). Commands outside the map are refused.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct CommandGrant {
    std::string window_pattern;              // glob, '*' matches any run of characters
    bool local_only = true;                  // only for pages of the application's own origin
    std::vector<std::string> url_allow;      // command scope: allowed URL patterns (may be empty)
};

struct CommandAccessPolicy {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::vector<std::string> opener_global_allow;  // the opener's global URL scope

    // May the page in window `label`, of the own origin or not, call `command`?
    bool allows(std::string_view command, std::string_view label, bool own_origin) const;
    // For a URL opened through the opener: does it match a grant's scope of `command` (for that
    // window) or the opener's global scope?
    bool url_allowed(std::string_view command, std::string_view label, std::string_view url) const;
    std::size_t grant_count() const;
};

// '*' matches any run of characters (also none); everything else matches itself exactly.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace platform::shell
