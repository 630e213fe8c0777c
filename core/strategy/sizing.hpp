// The sizing result of an entry: notional, size, leverage, stop distance, fees and the loss if the
// stop is hit, computed once by the strategy when it admits an entry and carried by the position
// for its whole life (never recomputed). Money in USDC, sizes in coin units, distances in bps.
//
//   debug_text(params)  // PositionParams { notional: 3833.75, size_btc: 0.0383375, … }
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>

namespace kelvane::strategy {

struct PositionParams {
    double notional = 0.0;            // N
    double size_btc = 0.0;            // N / P (coin units, whatever the coin)
    double leverage_used = 0.0;       // N / equity
    double stop_distance_bps = 0.0;   // |P − S| / P × 10 000
    double entry_fee = 0.0;           // taker fee × N
    double exit_fee_taker = 0.0;      // taker fee × N
    double exit_fee_maker = 0.0;      // maker fee × N
    double stop_loss_amount = 0.0;    // stop distance × N / 10 000
    double total_loss_on_stop = 0.0;  // entry fee + stop loss + taker exit fee
    double breakeven_bps = 0.0;       // 2 × entry fee / N × 10 000

    friend bool operator==(const PositionParams&, const PositionParams&) = default;
};

void append_debug_text(std::string& out, const PositionParams& params);
std::string debug_text(const PositionParams& params);
inline std::ostream& operator<<(std::ostream& os, const PositionParams& p) { return os << debug_text(p); }

}  // namespace kelvane::strategy

template <>
struct fmt::formatter<kelvane::strategy::PositionParams> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::strategy::PositionParams& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::strategy::debug_text(value), ctx);
    }
};
