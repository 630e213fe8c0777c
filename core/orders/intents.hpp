// The strategy's order decisions. The strategy never talks to the exchange: it queues
// `OrderIntent`s, which the engine takes after each call and hands to the order manager and the
// order submission. Intents are plain values; their debug text is what logs and the order
// telemetry's `reason` column print, so it is fixed:
//
//   debug_text(ExitReason::trailing_stop_hit(12.5))      // TrailingStopHit { favorable_bps: 12.5 }
//   debug_text(ExitMethod::stop_market(95.0))            // StopMarket { trigger_price: 95.0 }
//   debug_text(OrderIntent{OrderIntent::CancelPending{}}) // CancelPending
//
// Prices in the coin's quote currency, sizes in coin units, distances in bps.
#pragma once

#include "core/delta/direction.hpp"
#include "core/strategy/sizing.hpp"
#include "core/strategy/types.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane::orders {

// How an entry is sent: always an immediate-or-cancel limit order.
enum class EntryOrderType : std::uint8_t { MarketIoc = 0 };

constexpr std::string_view debug_text(EntryOrderType) { return "MarketIoc"; }
inline std::ostream& operator<<(std::ostream& os, EntryOrderType t) { return os << debug_text(t); }

// Why a position is closed.
struct ExitReason {
    struct StopLoss {
        friend bool operator==(const StopLoss&, const StopLoss&) = default;
    };
    struct TrailingStopHit {
        double favorable_bps = 0.0;
        friend bool operator==(const TrailingStopHit&, const TrailingStopHit&) = default;
    };
    struct SignalDeterioration {
        double favorable_bps = 0.0;
        double velocity = 0.0;
        friend bool operator==(const SignalDeterioration&, const SignalDeterioration&) = default;
    };
    struct TakeProfit {
        double favorable_bps = 0.0;
        friend bool operator==(const TakeProfit&, const TakeProfit&) = default;
    };

    std::variant<StopLoss, TrailingStopHit, SignalDeterioration, TakeProfit> kind;

    static ExitReason stop_loss() { return {StopLoss{}}; }
    static ExitReason trailing_stop_hit(double favorable_bps) { return {TrailingStopHit{favorable_bps}}; }
    static ExitReason signal_deterioration(double favorable_bps, double velocity) {
        return {SignalDeterioration{favorable_bps, velocity}};
    }
    static ExitReason take_profit(double favorable_bps) { return {TakeProfit{favorable_bps}}; }

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(kind);
    }

    friend bool operator==(const ExitReason&, const ExitReason&) = default;
};

// How an exit is sent.
struct ExitMethod {
    // An immediate-or-cancel exit order priced through the market.
    struct Aggressive {
        friend bool operator==(const Aggressive&, const Aggressive&) = default;
    };
    // An exchange-side stop-market trigger order.
    struct StopMarket {
        double trigger_price = 0.0;
        friend bool operator==(const StopMarket&, const StopMarket&) = default;
    };

    std::variant<Aggressive, StopMarket> kind;

    static ExitMethod aggressive() { return {Aggressive{}}; }
    static ExitMethod stop_market(double trigger_price) { return {StopMarket{trigger_price}}; }

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(kind);
    }

    friend bool operator==(const ExitMethod&, const ExitMethod&) = default;
};

struct OrderIntent {
    // Open a position.
    struct Enter {
        delta::Direction direction = delta::Direction::Long;
        double price = 0.0;  // reference price of the entry
        double size = 0.0;   // coin units
        double stop_price = 0.0;
        strategy::PositionParams params;
        strategy::SignalSnapshot signal_snapshot;
        EntryOrderType order_type = EntryOrderType::MarketIoc;
        friend bool operator==(const Enter&, const Enter&) = default;
    };
    // Close the position.
    struct Exit {
        ExitReason reason;
        ExitMethod method;
        double size_btc = 0.0;  // coin units
        friend bool operator==(const Exit&, const Exit&) = default;
    };
    // The signal behind a pending entry is no longer valid.
    struct CancelPending {
        friend bool operator==(const CancelPending&, const CancelPending&) = default;
    };
    // Move the exchange-side stop trigger.
    struct UpdateRestingExit {
        double new_price = 0.0;
        friend bool operator==(const UpdateRestingExit&, const UpdateRestingExit&) = default;
    };
    // Place the take-profit limit order.
    struct PlaceTakeProfit {
        double price = 0.0;
        double size_btc = 0.0;
        friend bool operator==(const PlaceTakeProfit&, const PlaceTakeProfit&) = default;
    };
    // Move the take-profit limit order.
    struct UpdateTakeProfit {
        double new_price = 0.0;
        friend bool operator==(const UpdateTakeProfit&, const UpdateTakeProfit&) = default;
    };

    std::variant<Enter, Exit, CancelPending, UpdateRestingExit, PlaceTakeProfit, UpdateTakeProfit> kind;

    const Enter* enter() const { return std::get_if<Enter>(&kind); }
    const Exit* exit() const { return std::get_if<Exit>(&kind); }
    const UpdateRestingExit* update_resting_exit() const { return std::get_if<UpdateRestingExit>(&kind); }
    const PlaceTakeProfit* place_take_profit() const { return std::get_if<PlaceTakeProfit>(&kind); }
    const UpdateTakeProfit* update_take_profit() const { return std::get_if<UpdateTakeProfit>(&kind); }
    bool is_cancel_pending() const { return std::holds_alternative<CancelPending>(kind); }

    friend bool operator==(const OrderIntent&, const OrderIntent&) = default;
};

void append_debug_text(std::string& out, const ExitReason& reason);
std::string debug_text(const ExitReason& reason);
void append_debug_text(std::string& out, const ExitMethod& method);
std::string debug_text(const ExitMethod& method);
void append_debug_text(std::string& out, const OrderIntent& intent);
std::string debug_text(const OrderIntent& intent);

inline std::ostream& operator<<(std::ostream& os, const ExitReason& v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, const ExitMethod& v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, const OrderIntent& v) { return os << debug_text(v); }

}  // namespace kelvane::orders

template <>
struct fmt::formatter<kelvane::orders::EntryOrderType> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(kelvane::orders::EntryOrderType value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};

template <>
struct fmt::formatter<kelvane::orders::ExitReason> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::orders::ExitReason& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};

template <>
struct fmt::formatter<kelvane::orders::ExitMethod> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::orders::ExitMethod& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};

template <>
struct fmt::formatter<kelvane::orders::OrderIntent> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::orders::OrderIntent& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};
