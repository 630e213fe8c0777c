// The exchange network the back end works with, chosen once per process from VELMORA_NETWORK
// and replaced by the page's choice later on.
//
// Two process-wide values, each behind its own reader/writer lock: the network and the settlement
// chain settings that go with it. `network::set` writes both, always locking the settings before
// the network and releasing in reverse order, so a reader that takes the network and then the
// settings never sees a new network with old settings. Locks are held only for a copy.
#pragma once

#include "exchange/hypercore/chain.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace velmora_app {

enum class Network : std::uint8_t { Mainnet = 0, Testnet = 1 };

// Text form in log fields: "Mainnet" or "Testnet".
constexpr std::string_view to_string(Network network) {
    return network == Network::Mainnet ? "Mainnet" : "Testnet";
}
inline std::ostream& operator<<(std::ostream& os, Network network) { return os << to_string(network); }

constexpr quandrel::hypercore::Chain to_chain(Network network) {
    return network == Network::Mainnet ? quandrel::hypercore::Chain::Mainnet : quandrel::hypercore::Chain::Testnet;
}

using Address20 = std::array<std::uint8_t, 20>;

// Settlement-chain settings of one network.
struct NetworkConfig {
    std::string rpc_url;      // the chain's public JSON-RPC endpoint
    Address20 usdc_address;   // the USDC token contract on that chain

    bool operator==(const NetworkConfig&) const = default;
};

namespace network {

// The built-in settings of `network`: Arbitrum One for the mainnet, Arbitrum Sepolia for the
// testnet.
NetworkConfig builtin_config(Network network);

// Selects the network from VELMORA_NETWORK: "testnet" in any letter case selects the testnet;
// anything else, or nothing, the mainnet. Logs like `set`.
void init_from_env();

// The selection VELMORA_NETWORK's value stands for (nullptr when unset).
Network parse_env_value(const char* value);

// Stores the settings and then the network, and logs "network config updated" with the
// network, on every call.
void set(Network network);

// The exchange network in use now.
quandrel::hypercore::Chain chain();

// A copy of the settings in use now.
NetworkConfig config();

}  // namespace network
}  // namespace velmora_app
