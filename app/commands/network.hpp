// The body of the page command `set_network`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::commands::network {

// Lower-cases `network` ("mainnet" or "testnet", any letter case) and makes it the process-wide
// network. On any other text: the error "unknown network: <lower-cased text>", nothing changed.
// Returns the error text, or nothing on success.
std::optional<std::string> set_network(std::string_view network);

// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace velmora_app::commands::network
