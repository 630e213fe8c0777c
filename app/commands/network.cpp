#include "app/commands/network.hpp"

#if __has_include("app/network.hpp")
#include "app/network.hpp"
#define VELMORA_HAS_NETWORK_SETTING 1
#endif

#include <glib.h>

#include <fmt/format.h>

namespace velmora_app::commands::network {

bool setting_available() {
#ifdef VELMORA_HAS_NETWORK_SETTING
    return true;
#else
    return false;
#endif
}

std::string unicode_lower(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

std::optional<std::string> set_network(std::string_view network) {
    const std::string name = unicode_lower(network);
#ifndef VELMORA_HAS_NETWORK_SETTING
    // Built without the process-wide network setting (it arrives with the start-up code).
    if (name == "mainnet" || name == "testnet") return std::string("the network setting is not available in this build");
    return fmt::format("unknown network: {}", name);
#else
    if (name == "mainnet") {
        velmora_app::network::set(Network::Mainnet);
    } else if (name == "testnet") {
        velmora_app::network::set(Network::Testnet);
    } else {
        return fmt::format("unknown network: {}", name);
    }
    return std::nullopt;
#endif
}

}  // namespace velmora_app::commands::network
