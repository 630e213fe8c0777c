/*
 * Decides whether a page may call a shell command or open a URL, by matching window labels and
 * URLs against the policy's glob patterns. Both checks return true at the first match and refuse
 * when nothing matches.
 */
#include "platform/shell/access.hpp"

namespace platform::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Only the latest '*' is kept for backtracking: it takes one more character and
            // matching resumes behind it. With "a*bc" and "abbc", 'c' fails on the second 'b',
            // mark goes from 1 to 2, and "bc" then matches the rest.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool CommandAccessPolicy::allows(std::string_view command, std::string_view label, bool own_origin) const {
    const auto it = allowed.find(command);
    if (it == allowed.end()) return false;
    for (const auto& g : it->second) {
        if (g.local_only && !own_origin) continue;
        if (glob_match(g.window_pattern, label)) return true;
    }
    return false;
}

bool CommandAccessPolicy::url_allowed(std::string_view command, std::string_view label, std::string_view url) const {
    // A match in the global scope passes without a grant for this command or window.
    for (const auto& p : opener_global_allow) {
        if (glob_match(p, url)) return true;
    }
    const auto it = allowed.find(command);
    if (it == allowed.end()) return false;
    for (const auto& g : it->second) {
        if (!glob_match(g.window_pattern, label)) continue;
        for (const auto& p : g.url_allow) {
            if (glob_match(p, url)) return true;
        }
    }
    return false;
}

std::size_t CommandAccessPolicy::grant_count() const {
    std::size_t n = 0;
    for (const auto& [_, grants] : allowed) n += grants.size();
    return n;
}

}  // namespace platform::shell
