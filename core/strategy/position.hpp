// The position of the one coin the engine trades, as the strategy holds it: no position, an entry
// order out, an open position, or an exit order out.
//
// `OpenPosition` is the live record the exit checks work on: the size-weighted entry price, the
// best price since entry, the stop with its trailing state and the bookkeeping of the exchange-side
// bracket orders (which the order submission writes after it places, reprices or gives up on one).
// `notional` is always `entry_price` × `size_btc`.
//
//   if (const OpenPosition* pos = strategy.state().open()) show(pos->entry_price, pos->current_stop);
//   text(strategy.state())   // "no_position", "entering", "open" or "exiting" (the snapshot's form)
//
// Prices in the coin's quote currency, sizes in coin units, distances in bps, times in µs since
// the Unix epoch.
#pragma once

#include "core/delta/direction.hpp"
#include "core/orders/intents.hpp"
#include "core/strategy/sizing.hpp"
#include "core/strategy/types.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace kelvane::strategy {

using Cloid = quandrel::hypercore::types::Cloid;

struct OpenPosition {
    PositionParams params;  // of the entry, never recomputed
    double entry_price = 0.0;  // size-weighted over the entry fills
    double size_btc = 0.0;     // current size
    double notional = 0.0;     // entry_price × size_btc
    std::uint64_t opened_at = 0;

    double hwm = 0.0;  // best price since entry: highest for Long, lowest for Short
    double current_stop = 0.0;
    double trail_distance_bps = 0.0;  // 0 until trailing activates
    double initial_stop = 0.0;

    // Exchange-side brackets: the last trigger and take-profit prices sent (0 = none), when they
    // were sent, and the client order ids of the orders resting on the exchange.
    double resting_exit_price = 0.0;
    std::uint64_t resting_exit_updated_at = 0;
    double tp_price = 0.0;
    std::uint64_t tp_updated_at = 0;
    std::optional<Cloid> resting_exit_id;
    std::optional<Cloid> tp_id;

    bool trailing_active = false;
    bool tightened = false;
    bool velocity_tightened = false;
    bool resting_exit_disabled = false;
    bool tp_disabled = false;

    SignalSnapshot signal_snapshot;
    delta::Direction direction = delta::Direction::Long;

    friend bool operator==(const OpenPosition&, const OpenPosition&) = default;
};

// The exit order that is out, as the strategy emitted it.
struct PendingExit {
    orders::ExitReason reason;
    double size_btc = 0.0;  // size being closed
    double entry_price = 0.0;
    std::uint64_t started_at = 0;  // when the exit was first emitted
    delta::Direction direction = delta::Direction::Long;

    friend bool operator==(const PendingExit&, const PendingExit&) = default;
};

struct PositionState {
    struct NoPosition {
        friend bool operator==(const NoPosition&, const NoPosition&) = default;
    };
    // An entry order is out.
    struct Entering {
        PositionParams params;
        double price = 0.0;  // the entry's reference price: best ask for Long, best bid for Short
        double size = 0.0;   // coin units
        double stop_price = 0.0;
        std::uint64_t submitted_at = 0;
        SignalSnapshot signal_snapshot;
        delta::Direction direction = delta::Direction::Long;
        friend bool operator==(const Entering&, const Entering&) = default;
    };
    struct Open {
        OpenPosition position;
        friend bool operator==(const Open&, const Open&) = default;
    };
    // An exit order is out; `position` is the open position as it was when the exit was emitted
    // (reduced by partial exit fills since).
    struct Exiting {
        OpenPosition position;
        PendingExit pending;
        friend bool operator==(const Exiting&, const Exiting&) = default;
    };

    std::variant<NoPosition, Entering, Open, Exiting> kind;

    bool is_no_position() const { return std::holds_alternative<NoPosition>(kind); }
    const Entering* entering() const { return std::get_if<Entering>(&kind); }
    Entering* entering() { return std::get_if<Entering>(&kind); }
    // The open position while the state is `Open` (not while exiting).
    const OpenPosition* open() const;
    OpenPosition* open();
    const Exiting* exiting() const { return std::get_if<Exiting>(&kind); }
    Exiting* exiting() { return std::get_if<Exiting>(&kind); }
    // The position held, `Open` or being exited; none otherwise.
    const OpenPosition* position() const {
        if (const auto* x = exiting()) return &x->position;
        return open();
    }

    friend bool operator==(const PositionState&, const PositionState&) = default;
};

// "no_position", "entering", "open", "exiting".
std::string_view text(const PositionState& state);

}  // namespace kelvane::strategy
