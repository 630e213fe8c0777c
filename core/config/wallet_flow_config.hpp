// Settings of the wallet-flow processor: which wallets count as smart money or retail, and what
// counts as whale activity. Notionals are in quote currency (USDC).
#pragma once

namespace kelvane::config {

struct WalletFlowConfig {
    double smart_money_min_avg_notional = 50'000.0;  // average trade notional above this: smart money
    double retail_max_avg_notional = 5'000.0;        // average trade notional below this: retail
    double whale_trade_notional = 50'000.0;          // a trade above this notional is a whale trade
    double whale_active_rate = 0.1;                  // whales are active while the whale rate is above this
    friend bool operator==(const WalletFlowConfig&, const WalletFlowConfig&) = default;
};

}  // namespace kelvane::config
