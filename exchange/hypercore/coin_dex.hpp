// The dex a coin name belongs to. Markets of a builder-deployed dex are named with the dex's name
// and a colon in front ("xyz:NVDA"); every other name is a market of the default dex.
//
//   dex_of("xyz:NVDA") == "xyz";   dex_of("BTC") == std::nullopt;   dex_of(":X") == ""
//
// Account reads of such a coin (account state, its stream) must name the dex: the default dex's
// account state never holds its positions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quandrel::hypercore {

inline std::optional<std::string> dex_of(std::string_view coin) {
    const auto colon = coin.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(coin.substr(0, colon));
}

}  // namespace quandrel::hypercore
