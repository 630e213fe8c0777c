// The exchange network an account trades on.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "exchange/json/record.hpp"
#include "exchange/json/writer.hpp"

namespace quandrel::hypercore {

enum class Chain : std::uint8_t { Mainnet = 0, Testnet = 1 };

// Display and serialized form: "Mainnet" or "Testnet".
constexpr std::string_view to_string(Chain chain) {
    return chain == Chain::Mainnet ? "Mainnet" : "Testnet";
}

inline std::ostream& operator<<(std::ostream& os, Chain chain) { return os << to_string(chain); }

// Read and written as "Mainnet" or "Testnet".
QUANDREL_JSON_READERS(Chain);
inline void json_write(json::Writer& w, Chain chain) { w.string(to_string(chain)); }

}  // namespace quandrel::hypercore
