// The canary agent key of the key-secrecy checks: a key whose digits must show up in no output
// (log line, error text, command result, JSON), and the check that finds them in any form.
#pragma once

#include <string_view>

namespace test_canary {

inline constexpr std::string_view kCanaryHex = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee01";

// Whether `text` shows the canary key in lower- or upper-case digits, or as its raw bytes.
inline bool leaks(std::string_view text) {
    using namespace std::string_view_literals;
    for (const auto needle : {"c0ffee00c0ffee"sv, "C0FFEE00C0FFEE"sv, "\xc0\xff\xee\x00\xc0\xff\xee"sv}) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace test_canary
