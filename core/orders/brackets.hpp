// Exchange-side bracket orders: the stop-market trigger and the post-only take-profit that rest on
// the exchange while a position with an active trailing stop is open.
//
// The strategy queues the requests (a trigger exit, a new trigger price, a take-profit, a new
// take-profit price) and the order manager keeps them; `drain_brackets` carries them out after the
// drain of the intents: it places the orders, moves them with atomic modifies (same client order
// id, new exchange order id), and records client order ids, prices and times in the open position,
// or the flags that stop a bracket for the rest of the position when it fails. It writes one order
// telemetry record before each request and logs every step; failures never leave it.
//
//   co_await drain_and_log_intents(engine, orders, intents, now);
//   if (!engine.signal_only() && brackets_waiting(orders)) co_await drain_brackets(brackets, orders, now);
//
// Runs on the engine's task like the drain: the caller must not touch the order manager or the
// position while it is awaited. Requests queued while the position is not open stay waiting.
#pragma once

#include "core/orders/order_manager.hpp"
#include "core/strategy/position.hpp"
#include "core/telemetry/order_telemetry.hpp"
#include "platform/rt/notify.hpp"

#include <cstdint>

namespace kelvane::orders {

// What the bracket steps need of the engine they run in.
class BracketHost {
public:
    virtual ~BracketHost() = default;
    // The strategy's open position, or none when its state is not `Open`.
    virtual strategy::OpenPosition* open_position() = 0;
    // The best bid and ask of the latest best-bid-and-offer event (0 before the first one).
    virtual double best_bid() const = 0;
    virtual double best_ask() const = 0;
    virtual void send_order_telemetry(telemetry::OrderTelemetry record) = 0;
};

// Whether a bracket step has something to do: an unsent trigger exit or a queued request.
bool brackets_waiting(const OrderManager& orders);

// Steps 5 to 8 of the drain: trigger placement, trigger reprice, take-profit placement,
// take-profit reprice, each when its condition holds. A reprice requested with no order to move
// ends the run early (the later steps wait for the next drain).
platform::rt::Task<void> drain_brackets(BracketHost& host, OrderManager& orders, std::uint64_t now);

// The take-profit price that rests on the book: no lower than the best ask for a long position, no
// higher than the best bid for a short one. A bid or ask that is not a positive finite number (no
// quote seen yet) is not used; a requested price that is not a number takes the bid or ask.
double clamp_take_profit(double price, delta::Direction direction, double best_bid, double best_ask);

// The order shapes as they go on the wire (reduce-only, one side from `signed_size`: > 0 sells).
// The stop trigger: trigger price `trigger_price` brought to the tick, market execution with a
// limit 1 % through it, stop-loss kind.
quandrel::Fallible<quandrel::hypercore::types::OrderRequest> trigger_order_request(const OrderManager& orders,
                                                                                   Cloid cloid,
                                                                                   double trigger_price,
                                                                                   double signed_size);
// The take-profit: a post-only limit at `price` brought to the tick.
quandrel::Fallible<quandrel::hypercore::types::OrderRequest> take_profit_order_request(const OrderManager& orders,
                                                                                       Cloid cloid, double price,
                                                                                       double signed_size);

}  // namespace kelvane::orders
