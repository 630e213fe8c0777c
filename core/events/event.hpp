// Everything that reaches the engine of one coin, one value at a time on its event channel.
//
//   External      market data (`ExternalEvent`), from the market-data ingestion
//   Tick          the 100 ms timer; `timestamp` is the local wall clock when it fired
//   Fill          an own order's fill or cancellation (`OrderEvent`), from the user streams
//   EquityUpdate  one account-state update
//
// The engine loop hands each to `Engine::dispatch`, which finishes it before the next one.
#pragma once

#include <fmt/format.h>

#include "core/events/external_event.hpp"
#include "core/orders/order_event.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

namespace kelvane::events {

struct Event {
    using External = ExternalEvent;
    struct Tick {
        std::uint64_t timestamp = 0;
        friend bool operator==(const Tick&, const Tick&) = default;
    };
    using Fill = orders::OrderEvent;
    struct EquityUpdate {
        double equity = 0.0;          // always > 0: updates with equity <= 0 are not sent
        std::uint64_t timestamp = 0;  // the account state's exchange time
        double szi = 0.0;             // signed position size in the coin (positive long); 0.0 when none
        double entry_px = 0.0;        // 0.0 when there is no position or the exchange gives none
        double leverage = 0.0;        // the position's own when its margin is isolated; 0.0 when cross or none
        friend bool operator==(const EquityUpdate&, const EquityUpdate&) = default;
    };

    std::variant<External, Tick, Fill, EquityUpdate> kind;

    const External* external() const { return std::get_if<External>(&kind); }
    const Tick* tick() const { return std::get_if<Tick>(&kind); }
    const Fill* fill() const { return std::get_if<Fill>(&kind); }
    const EquityUpdate* equity_update() const { return std::get_if<EquityUpdate>(&kind); }

    friend bool operator==(const Event&, const Event&) = default;
};

void append_debug_text(std::string& out, const Event& event);
std::string debug_text(const Event& event);
inline std::ostream& operator<<(std::ostream& os, const Event& e) { return os << debug_text(e); }

}  // namespace kelvane::events

template <>
struct fmt::formatter<kelvane::events::Event> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::events::Event& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::events::debug_text(value), ctx);
    }
};
