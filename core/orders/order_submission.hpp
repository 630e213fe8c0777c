// Order submission: the engine's one road to the exchange's order entry.
//
// `drain_and_log_intents` takes every intent the strategy queued, lets the order manager record
// each one, sends the entry order right after its `Enter` was accepted, then sends the
// immediate-or-cancel exit order when one waits and the strategy is exiting. It writes one order
// telemetry record for each order it places or fails to place and logs every step; exchange
// failures are logged and never leave it. In signal-only mode it logs the intents and sends
// nothing.
//
//   co_await drain_and_log_intents(engine, engine.orders(), strategy.intents(), now);
//
// The caller (the engine) must not touch the order manager or the intents while the drain is
// awaited: it holds them across every exchange request, one request at a time. Orders of the
// exchange-side brackets (stop trigger, take-profit) are sent by the caller after the drain.
#pragma once

#include "core/delta/direction.hpp"
#include "core/orders/intents.hpp"
#include "core/orders/order_event.hpp"
#include "core/orders/order_manager.hpp"
#include "core/telemetry/order_telemetry.hpp"
#include "platform/rt/notify.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvane::orders {

inline constexpr std::string_view kDrainLogTarget = "kelvane::engine::dispatch";

// The strategy's pending exit while it is `Exiting`.
struct ExitingPosition {
    delta::Direction direction = delta::Direction::Long;
    double size_btc = 0.0;
    ExitReason reason;
};

// What the drain needs of the engine it runs in.
class SubmissionHost {
public:
    virtual ~SubmissionHost() = default;
    virtual bool signal_only() const = 0;
    // Price of the latest trade: the reference of the exit order's limit price.
    virtual double last_price() const = 0;
    // The strategy's pending exit when its state is `Exiting`, else none.
    virtual std::optional<ExitingPosition> exiting() const = 0;
    // An entry submission failed at `now`: new entries wait 30 s.
    virtual void suppress_entries(std::uint64_t now) = 0;
    virtual void send_order_telemetry(telemetry::OrderTelemetry record) = 0;
    // Applies one order event to the telemetry, the equity, the notifier and the strategy.
    virtual void apply_fill(const OrderEvent& event) = 0;
};

// Takes `intents` whole (leaving it empty) and runs the drain's steps up to the exit order.
platform::rt::Task<void> drain_and_log_intents(SubmissionHost& host, OrderManager& orders,
                                               std::vector<OrderIntent>& intents, std::uint64_t now);

// The order of the pending entry as it goes on the wire: limit 1 % through the reference price,
// brought to the tick; the target size in size steps; immediate-or-cancel, not reduce-only.
quandrel::Fallible<quandrel::hypercore::types::OrderRequest> entry_order_request(const OrderManager& orders,
                                                                                 const PendingEntryOrder& entry);
// The exit order: `signed_size` > 0 sells, < 0 buys; reduce-only, immediate-or-cancel.
quandrel::Fallible<quandrel::hypercore::types::OrderRequest> exit_order_request(const OrderManager& orders,
                                                                                const PendingExitOrder& exit,
                                                                                double signed_size,
                                                                                double limit_price);

}  // namespace kelvane::orders
