#include "app/commands/network.hpp"

#include "app/network.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace velmora_app::commands::network {

std::string unicode_lower(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

std::optional<std::string> set_network(std::string_view network) {
    const std::string name = unicode_lower(network);
    if (name == "mainnet") {
        velmora_app::network::set(Network::Mainnet);
    } else if (name == "testnet") {
        velmora_app::network::set(Network::Testnet);
    } else {
        return fmt::format("unknown network: {}", name);
    }
    return std::nullopt;
}

}  // namespace velmora_app::commands::network
