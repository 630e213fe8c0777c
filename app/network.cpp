#include "app/network.hpp"

#include "platform/log.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace velmora_app::network {

namespace {

constexpr std::uint8_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
}

// `hex` is "0x" and 40 hexadecimal digits.
constexpr Address20 address(std::string_view hex) {
    Address20 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(hex_digit(hex[2 + 2 * i]) << 4 | hex_digit(hex[3 + 2 * i]));
    }
    return out;
}

constexpr std::string_view kMainnetRpcUrl = "https://arb1.arbitrum.io/rpc";
constexpr std::string_view kTestnetRpcUrl = "https://sepolia-rollup.arbitrum.io/rpc";
constexpr Address20 kMainnetUsdc = address("0xaf88d065e77c8cC2239327C5EDb3A432268e5831");
constexpr Address20 kTestnetUsdc = address("0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d");

struct Setting {
    std::shared_mutex config_lock;
    NetworkConfig config = builtin_config(Network::Mainnet);
    std::shared_mutex network_lock;
    Network network = Network::Mainnet;
};

Setting& setting() {
    static Setting instance;
    return instance;
}

// Initialised with the program, before main runs.
[[maybe_unused]] const bool g_initialised = (setting(), true);

// Only "testnet" selects the testnet. The only characters outside ASCII whose full lower-case
// form holds an ASCII letter are the Kelvin sign (k) and the capital I with dot (i and a
// combining dot); neither letter is in "testnet", so lower-casing ASCII letters gives the same
// answer here.
bool is_testnet(std::string_view value) {
    constexpr std::string_view kTestnet = "testnet";
    if (value.size() != kTestnet.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTestnet[i]) return false;
    }
    return true;
}

}  // namespace

NetworkConfig builtin_config(Network network) {
    if (network == Network::Testnet) return NetworkConfig{std::string(kTestnetRpcUrl), kTestnetUsdc};
    return NetworkConfig{std::string(kMainnetRpcUrl), kMainnetUsdc};
}

Network parse_env_value(const char* value) {
    if (value == nullptr) return Network::Mainnet;
    return is_testnet(value) ? Network::Testnet : Network::Mainnet;
}

void init_from_env() { set(parse_env_value(std::getenv("VELMORA_NETWORK"))); }

void set(Network network) {
    NetworkConfig config = builtin_config(network);
    Setting& s = setting();
    std::unique_lock config_guard(s.config_lock);
    s.config = std::move(config);
    {
        std::unique_lock network_guard(s.network_lock);
        s.network = network;
        platform::log::info("velmora_app::network", "network config updated",
                            {platform::log::field("network", to_string(network))});
    }
}

quandrel::hypercore::Chain chain() {
    Setting& s = setting();
    std::shared_lock guard(s.network_lock);
    return to_chain(s.network);
}

NetworkConfig config() {
    Setting& s = setting();
    std::shared_lock guard(s.config_lock);
    return s.config;
}

}  // namespace velmora_app::network
