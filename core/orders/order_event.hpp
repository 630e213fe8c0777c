// What happened to one of the engine's own orders.
//
// Both the exchange's user stream (through `Event::Fill`) and the order manager report fills and
// cancellations in this vocabulary; the engine reads the variant, `fill_price`, `fill_size` and
// `timestamp`, and routes a stream fill by the order it names (`order_id` is then the exchange's
// order id, `cloid` the client order id). Times are microseconds since the Unix epoch.
//
//   debug_text(OrderEvent{OrderEvent::ExitFilled{7, 100.5, 0.01, 42}})
//   // ExitFilled { order_id: 7, fill_price: 100.5, fill_size: 0.01, timestamp: 42 }
#pragma once

#include <fmt/format.h>

#include "core/delta/direction.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane::orders {

enum class CancelReason : std::uint8_t { EntryTimeout = 0, SignalInvalidated = 1, ExchangeReject = 2 };

inline constexpr std::array<std::string_view, 3> kCancelReasonNames{"EntryTimeout", "SignalInvalidated",
                                                                    "ExchangeReject"};

constexpr std::string_view debug_text(CancelReason r) { return kCancelReasonNames[static_cast<std::size_t>(r)]; }
inline std::ostream& operator<<(std::ostream& os, CancelReason r) { return os << debug_text(r); }

struct OrderEvent {
    struct EntryFilled {
        std::uint64_t order_id = 0;
        double fill_price = 0.0;
        double fill_size = 0.0;
        std::uint64_t timestamp = 0;
        delta::Direction direction = delta::Direction::Long;
        // The client order id the exchange's fill carries (an order placed with one); none for
        // the manager's own conclusions. Not part of the debug text.
        std::optional<quandrel::hypercore::types::Cloid> cloid{};
        friend bool operator==(const EntryFilled&, const EntryFilled&) = default;
    };
    struct ExitFilled {
        std::uint64_t order_id = 0;
        double fill_price = 0.0;
        double fill_size = 0.0;
        std::uint64_t timestamp = 0;
        std::optional<quandrel::hypercore::types::Cloid> cloid{};  // as for `EntryFilled`
        // Of `fill_size`, the part whose price is not known yet (a close the exchange's position
        // showed, with no fill frame and no answered price): `fill_price` prices the rest. The
        // engine asks the exchange's record of fills for it. Not part of the debug text.
        double unpriced_size = 0.0;
        friend bool operator==(const ExitFilled&, const ExitFilled&) = default;
    };
    struct OrderCancelled {
        std::uint64_t order_id = 0;
        CancelReason reason = CancelReason::EntryTimeout;
        // The client order id of the exchange's cancel notice (an order placed with one); none for
        // the manager's own conclusions. Not part of the debug text.
        std::optional<quandrel::hypercore::types::Cloid> cloid{};
        friend bool operator==(const OrderCancelled&, const OrderCancelled&) = default;
    };

    std::variant<EntryFilled, ExitFilled, OrderCancelled> kind;

    const EntryFilled* entry_filled() const { return std::get_if<EntryFilled>(&kind); }
    const ExitFilled* exit_filled() const { return std::get_if<ExitFilled>(&kind); }
    const OrderCancelled* order_cancelled() const { return std::get_if<OrderCancelled>(&kind); }

    friend bool operator==(const OrderEvent&, const OrderEvent&) = default;
};

void append_debug_text(std::string& out, const OrderEvent& event);
std::string debug_text(const OrderEvent& event);
inline std::ostream& operator<<(std::ostream& os, const OrderEvent& e) { return os << debug_text(e); }

}  // namespace kelvane::orders

template <>
struct fmt::formatter<kelvane::orders::CancelReason> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(kelvane::orders::CancelReason value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};

template <>
struct fmt::formatter<kelvane::orders::OrderEvent> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::orders::OrderEvent& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::orders::debug_text(value), ctx);
    }
};
