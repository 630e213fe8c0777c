// What the engine reports to the application's database as it trades: one order lifecycle event
// (`OrderTelemetry`, a row of the orders table) or one closed position (`ClosedTrade`, a row of the
// trades table), each carried by a `TelemetryEvent` over an unbounded channel.
//
//   TelemetrySender telemetry(std::move(tx));   // or TelemetrySender{} for none
//   telemetry.send(OrderTelemetry{.timestamp = now, .coin = "BTC", .event = "entry_filled", ...});
//
// Sending never waits. Without a channel records are dropped silently; a closed channel drops the
// record with one ERROR ("telemetry channel closed: channel closed") naming its `event`
// ("trade_closed" for a closed position).
#pragma once

#include "platform/rt/channel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelvane::telemetry {

// One order event; fields in the orders table's column order.
struct OrderTelemetry {
    std::uint64_t timestamp = 0;  // µs
    std::string coin;
    std::string event;            // "entry_filled", "exit_filled", "cancelled", the submission's words
    std::uint64_t order_id = 0;   // exchange or client order number
    std::string side;             // "long", "short", or as the event states
    double price = 0.0;
    double size = 0.0;
    std::string order_type;       // "ioc_entry", "ioc_exit", ...
    double fill_price = 0.0;      // 0 when none
    double fill_size = 0.0;       // 0 when none
    std::string reason;
    std::string pattern;          // setup pattern text, or empty
    std::string confidence;       // setup confidence text, or empty
    friend bool operator==(const OrderTelemetry&, const OrderTelemetry&) = default;
};

// One closed position, as the engine knows it at the close; fields in the trades table's column
// order. Directions, patterns and confidences in the text forms the other tables use.
struct ClosedTrade {
    std::uint64_t entry_time = 0;  // µs, the first entry fill
    std::uint64_t exit_time = 0;   // µs, the close
    std::string direction;         // "long" or "short"
    double entry_price = 0.0;      // size-weighted over the entry fills
    double exit_price = 0.0;
    double size = 0.0;             // coin units (the table's size_btc column)
    double notional = 0.0;         // size × entry price
    double pnl = 0.0;              // after the entry and exit fees
    double fees = 0.0;
    std::string exit_reason;       // the exit reason's text
    std::optional<std::string> setup_pattern;
    std::optional<std::string> confidence;
    std::string coin;
    friend bool operator==(const ClosedTrade&, const ClosedTrade&) = default;
};

struct TelemetryEvent {
    std::variant<OrderTelemetry, ClosedTrade> record;

    const OrderTelemetry* order() const { return std::get_if<OrderTelemetry>(&record); }
    const ClosedTrade* trade() const { return std::get_if<ClosedTrade>(&record); }
};

class TelemetrySender {
public:
    TelemetrySender() = default;
    explicit TelemetrySender(platform::rt::Sender<TelemetryEvent> tx) : tx_(std::move(tx)) {}

    void send(OrderTelemetry record);
    void send(ClosedTrade record);
    bool connected() const { return tx_.has_value(); }

private:
    std::optional<platform::rt::Sender<TelemetryEvent>> tx_;
};

}  // namespace kelvane::telemetry
