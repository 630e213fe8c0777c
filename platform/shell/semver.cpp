/*
 * Parses version texts into SemVer values and orders them. Build metadata is dropped while
 * parsing, so 1.0.0+1 and 1.0.0+2 give equal values.
 */
#include "platform/shell/context.hpp"

#include <charconv>

namespace platform::shell {

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // The build part is cut before the dash is sought, since it may contain dashes itself:
    // 1.0.0+a-b has no pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) text = text.substr(0, plus);
    SemVer v;
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        const auto part = text.substr(0, dot);
        const auto res = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (res.ec != std::errc{} || res.ptr != part.data() + part.size()) return std::nullopt;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

// The pre-release text matters only when all three numbers match: 1.2.0-rc is less than 1.2.0, but
// 1.2.1-rc is not.
bool semver_less(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    if (a.pre.empty() != b.pre.empty()) return !a.pre.empty();  // a pre-release comes before its release
    return a.pre < b.pre;
}

}  // namespace platform::shell
