// Exchange-side brackets against the loopback fake exchange (whose /exchange recovers the signer
// of every action): stop triggers and take-profits placed, repriced with modifies, cancelled after
// a failed reprice, and the exchange order ids that tell a bracket's own cancel notice from the one
// every modify produces for the order it replaced.
#include "core/orders/brackets.hpp"
#include "core/orders/order_submission.hpp"
#include "exchange/json/value.hpp"
#include "platform/log.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace std::chrono_literals;
using namespace kelvane::orders;
using kelvane::delta::Direction;
using kelvane::strategy::OpenPosition;
using kelvane::strategy::PositionState;
using kelvane::telemetry::OrderTelemetry;
using fake_exchange::RestServer;
namespace eth = quandrel::eth;
namespace json = quandrel::json;
namespace http = quandrel::hypercore::http;

// The manager numbers its orders from here, and client order ids derive from these numbers, so a
// fixed start makes the ids predictable. Read as milliseconds, it lies 100 s before T0, which is
// in microseconds.
constexpr std::uint64_t kFirstId = 1'765'000'000'000;
constexpr std::uint64_t T0 = 1'765'000'100'000'000;
// These two feed the clamp table, where a price or a quote that is not a finite number has to be
// handled without reaching the result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Stands in for the engine that drain_brackets works on. The drain reads the position and the
// quotes through it and writes the outcome straight back into the position, so the tests read
// results from state rather than from a return value.
class FakeEngine : public BracketHost {
public:
    PositionState state;
    // Zero means that no quote has arrived. Tests that leave these alone exercise the path before
    // the first quote.
    double bid = 0.0, ask = 0.0;
    // Records pile up over the drains of one test. A test that expects an exact count has to start
    // from an empty list or clear it between rounds.
    std::vector<OrderTelemetry> telemetry;

    // Hands out a pointer into state, not a copy, so what a drain writes is visible to the test at
    // once. With no open position the drain has to leave its requests waiting.
    OpenPosition* open_position() override { return state.open(); }
    double best_bid() const override { return bid; }
    double best_ask() const override { return ask; }
    void send_order_telemetry(OrderTelemetry record) override { telemetry.push_back(std::move(record)); }
};

// One order (or the order of one modify) as the fake received it.
struct SentOrder {
    // Holds the action type as sent: "order", "batchModify" or "cancelByCloid". It decides which
    // of the fields below carry a value.
    std::string type;
    std::string modified;  // the order reference of a modify
    bool is_buy = false, reduce_only = false;
    // Prices and sizes stay as the text on the wire, so a test checks the exact rendering, such as
    // "99" for 99.0.
    std::string price, size, cloid;
    std::string tif;                      // of a limit
    std::string trigger_px, tpsl;         // of a trigger
    bool is_market = false;
    std::string cancelled_cloid;          // of a cancel by client order id
};

// Flattens one request body into a SentOrder so the tests can compare plain fields. It reads the
// first element of the action's list, which suffices because a bracket request carries one order,
// one modify or one cancel.
SentOrder read_call(const fake_exchange::ExchangeCall& call) {
    auto body = json::Value::parse(call.body);
    EXPECT_TRUE(body.ok());
    SentOrder out;
    out.type = call.action_type;
    const auto& action = *body->find("action");
    // A cancel has no order body, so it returns before the order fields are looked up. Everything
    // but the type and the cancelled id stays at its default.
    if (call.action_type == "cancelByCloid") {
        out.cancelled_cloid = action.find("cancels")->as_array().at(0).find("cloid")->as_string();
        return out;
    }
    const json::Value* o = nullptr;
    if (call.action_type == "batchModify") {
        const auto& m = action.find("modifies")->as_array().at(0);
        // The order to replace is named by a string here, the client order id, and not by the
        // exchange's number. The replacement sits one level deeper, under "order".
        out.modified = m.find("oid")->as_string();
        o = m.find("order");
    } else {
        EXPECT_EQ(action.find("grouping")->as_string(), "na");
        o = &action.find("orders")->as_array().at(0);
    }
    out.is_buy = o->find("b")->as_bool();
    out.price = o->find("p")->as_string();
    out.size = o->find("s")->as_string();
    out.reduce_only = o->find("r")->as_bool();
    out.cloid = o->find("c")->as_string();
    const auto& t = *o->find("t");
    // The order type object holds either "limit" or "trigger". The absent one leaves its fields
    // empty, so tif is filled for take-profits and trigger_px and tpsl for stops.
    if (const auto* limit = t.find("limit")) out.tif = limit->find("tif")->as_string();
    if (const auto* trigger = t.find("trigger")) {
        out.is_market = trigger->find("isMarket")->as_bool();
        out.trigger_px = trigger->find("triggerPx")->as_string();
        out.tpsl = trigger->find("tpsl")->as_string();
    }
    return out;
}

// Builds the Exit that becomes a resting stop on the exchange. Reason and bps are fixed because
// the tests vary only the trigger and the size.
OrderIntent stop_market_exit(double trigger, double size) {
    return OrderIntent{OrderIntent::Exit{ExitReason::trailing_stop_hit(20.0), ExitMethod::stop_market(trigger), size}};
}

// Wires a real OrderManager and HTTP client to the loopback server, with FakeEngine in the
// engine's place. A test queues intents with orders.handle, which sends nothing, then runs drain,
// which talks to the server. It then compares three views: the calls the server received, the
// position in the engine, and the manager's own slots.
class BracketsTest : public ::testing::Test {
protected:
    RestServer server;
    std::shared_ptr<const eth::PrivateKey> key = std::make_shared<const eth::PrivateKey>(
        *eth::PrivateKey::from_hex("0x4b68843b8f0ddb962547b1458b41c776675272fbfc23b25ac655d5811cf76dad"));
    // Members are built in declaration order, and make_client needs the server's base URL while
    // the manager needs the key. Both must therefore stay declared above this line.
    OrderManager orders{make_client(), key, manager_settings()};
    FakeEngine engine;
    platform::log::Capture logs;

    void SetUp() override {
        server.exchange().add_known_signer(eth::Address(key->address()));
        // The manager stamps its timers from tick_time, so it has to be set before the first
        // intent is handled.
        orders.tick_time = T0;
    }

    http::ClientHandle make_client() {
        platform::net::HttpClientOptions options;
        options.timeout = 10s;
        auto c = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet, server.base_url(), options);
        EXPECT_TRUE(c.ok());
        return *c;
    }

    // The decimals decide the text of the prices and sizes on the wire: with two price decimals a
    // computed limit of 98.505 goes out as "98.5".
    static OrderManagerSettings manager_settings() {
        OrderManagerSettings s;
        s.coin = "BTC";
        s.user = *eth::Address::from_hex("0x00000000000000000000000000000000000000aa");
        s.asset = 3;
        s.size_decimals = 5;
        s.max_price_decimals = 2;
        s.first_order_id = kFirstId;
        return s;
    }

    // Replaces the whole position, so resting ids, prices and disabled flags from an earlier round
    // are back at their defaults. The reference points into the engine's state and sees what later
    // drains write.
    OpenPosition& open(Direction direction, double size, double stop) {
        OpenPosition pos;
        pos.direction = direction;
        pos.entry_price = 100.0;
        pos.size_btc = size;
        pos.current_stop = stop;
        pos.trailing_active = true;
        engine.state.kind = PositionState::Open{pos};
        return *engine.state.open();
    }

    // A drain at `now`, the tick clock's time then (the manager stamps its timers on it).
    void drain(std::uint64_t now) {
        orders.tick_time = now;
        // Blocks until the coroutine has finished, so by the time this returns the requests have
        // been answered and their results written back.
        platform::rt::block_on(drain_brackets(engine, orders, now));
    }

    // Rereads the calls from the start of the test each time. The newest one is therefore back(),
    // and the difference between two sizes is the number of calls made in between.
    std::vector<SentOrder> sent() {
        std::vector<SentOrder> out;
        for (const auto& call : server.exchange().exchange_calls()) {
            EXPECT_EQ(call.signer, eth::Address(key->address())) << "the fake recovered another signer";
            out.push_back(read_call(call));
        }
        return out;
    }

    // Places the trigger of a long position of 0.02 stopped at 99.5; returns its client order id.
    Cloid placed_trigger() {
        open(Direction::Long, 0.02, 99.5);
        orders.handle(stop_market_exit(99.5, 0.02), T0);
        drain(T0);
        EXPECT_TRUE(engine.state.open()->resting_exit_id);
        // If placement failed, the check above reports it and the empty id returned here avoids
        // reading an empty optional.
        return engine.state.open()->resting_exit_id.value_or(Cloid{});
    }
};

TEST_F(BracketsTest, TriggerExitsGoOutAsReduceOnlyStopMarketOrders) {
    struct Case {
        Direction direction;
        bool is_buy;
        const char* limit;  // stop × 0.99 for a sell, × 1.01 for a buy, at the tick
    };
    // Both limits come from the stop at 99.5: 99.5 × 0.99 = 98.505 goes out as 98.5, and 99.5 ×
    // 1.01 = 100.495 as 100.49. The long sells to close and accepts a lower price, the short buys
    // and accepts a higher one.
    const Case cases[] = {{Direction::Long, false, "98.5"}, {Direction::Short, true, "100.49"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kelvane::delta::debug_text(c.direction));
        open(c.direction, 0.02, 99.5);
        // In the second round the first round's exit still occupies the slot. A new Exit takes its
        // place under the next order number.
        orders.handle(stop_market_exit(99.5, 0.02), T0);
        // The id is worked out from the order number before the drain, which proves that the drain
        // sends the number given when the intent was handled.
        const Cloid cloid = order_cloid(orders.pending_exit->order_id);
        // Five microseconds after the intent, so the stamps checked below can only come from the
        // drain's clock.
        drain(T0 + 5);
        const auto o = sent().back();
        EXPECT_EQ(o.type, "order");
        EXPECT_EQ(o.is_buy, c.is_buy);
        EXPECT_TRUE(o.reduce_only);
        EXPECT_TRUE(o.is_market);
        EXPECT_EQ(o.trigger_px, "99.5");
        EXPECT_EQ(o.tpsl, "sl");
        EXPECT_EQ(o.price, c.limit);
        EXPECT_EQ(o.size, "0.02");
        EXPECT_EQ(o.cloid, cloid.to_string());

        const OpenPosition& pos = *engine.state.open();
        EXPECT_EQ(pos.resting_exit_id, cloid);
        EXPECT_EQ(pos.resting_exit_price, 99.5);
        EXPECT_EQ(pos.resting_exit_updated_at, T0 + 5);
        // Placement does not empty the slot. The exit stays pending, marked as submitted, while
        // the trigger rests, and it carries the exchange order id by which later notices are
        // matched.
        ASSERT_TRUE(orders.pending_exit);
        EXPECT_TRUE(orders.pending_exit->submitted);
        EXPECT_EQ(orders.pending_exit->accepted_at, T0 + 5);
        ASSERT_TRUE(orders.pending_exit->exchange_oid);
        EXPECT_EQ(orders.bracket_named_by(*orders.pending_exit->exchange_oid), BracketOrder::StopTrigger);
        EXPECT_TRUE(logs.contains("stop-market trigger exit placed on exchange", kManagerLogTarget));
        EXPECT_TRUE(logs.contains("stop-market trigger exit placed, exchange manages execution", kDrainLogTarget));
        ASSERT_EQ(engine.telemetry.size(), 1u);
        const auto& t = engine.telemetry[0];
        EXPECT_EQ(t.event, "trigger_exit_placed");
        EXPECT_EQ(t.order_type, "stop_market");
        EXPECT_EQ(t.reason, "trail_activated");
        // The side in the telemetry is the position's, not the order's: the sell that closes a
        // long is recorded as "long".
        EXPECT_EQ(t.side, c.is_buy ? "short" : "long");
        EXPECT_EQ(t.price, 99.5);
        EXPECT_EQ(t.size, 0.02);
        engine.telemetry.clear();
        // Placed once: a later drain sends nothing more.
        const auto before = sent().size();
        drain(T0 + 6);
        EXPECT_EQ(sent().size(), before);
    }
}

TEST_F(BracketsTest, ARejectedTriggerDropsTheExitAndTurnsTheBracketOff) {
    open(Direction::Long, 0.02, 99.5);
    orders.handle(stop_market_exit(99.5, 0.02), T0);
    // Queued for the next call. The exchange answers here but refuses the order itself, which is a
    // final verdict, unlike the 502 further down.
    server.exchange().push_statuses(R"([{"error":"Order would immediately trigger"}])");
    drain(T0);
    EXPECT_FALSE(orders.pending_exit);
    EXPECT_TRUE(orders.events().empty()) << "a rejected trigger queues no event";
    const OpenPosition& pos = *engine.state.open();
    // The flag is set on the position, so the refusal is remembered after the pending exit is
    // gone.
    EXPECT_TRUE(pos.resting_exit_disabled);
    EXPECT_FALSE(pos.resting_exit_id);
    EXPECT_TRUE(logs.contains("trigger exit submission failed", kDrainLogTarget));

    // A transport failure keeps the exit for the next drain.
    engine.state.open()->resting_exit_disabled = false;
    orders.handle(stop_market_exit(99.5, 0.02), T0 + 1);
    // A gateway error says nothing about the order, so the exit stays in its slot unsubmitted and
    // the next drain sends it again.
    server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
    drain(T0 + 2);
    ASSERT_TRUE(orders.pending_exit);
    EXPECT_FALSE(orders.pending_exit->submitted);
    drain(T0 + 3);
    EXPECT_TRUE(orders.pending_exit->submitted);
    EXPECT_TRUE(engine.state.open()->resting_exit_id);
}

TEST_F(BracketsTest, ATriggerRepriceModifiesTheOrderInPlace) {
    const Cloid cloid = placed_trigger();
    // Saved now because a successful modify overwrites exchange_oid with the replacement's id.
    const std::uint64_t first_oid = *orders.pending_exit->exchange_oid;
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.75}}, T0 + 1);
    // The drain runs 0.6 s after the placement, so the old and new stamps cannot be confused. The
    // intent alone only filled pending_stop_price.
    drain(T0 + 600'000);
    EXPECT_FALSE(orders.pending_stop_price);
    const auto o = sent().back();
    EXPECT_EQ(o.type, "batchModify");
    EXPECT_EQ(o.modified, cloid.to_string());
    EXPECT_EQ(o.cloid, cloid.to_string()) << "a modify keeps the client order id";
    EXPECT_EQ(o.trigger_px, "99.75");
    EXPECT_FALSE(o.is_buy);
    EXPECT_TRUE(o.is_market);

    const OpenPosition& pos = *engine.state.open();
    EXPECT_EQ(pos.resting_exit_id, cloid);
    EXPECT_EQ(pos.resting_exit_price, 99.75);
    EXPECT_EQ(pos.resting_exit_updated_at, T0 + 600'000);
    ASSERT_TRUE(orders.pending_exit);
    // The stored method has to follow the new trigger, because force_exit_as_closed reports the
    // trigger price as the fill price. Left at 99.5 it would report a level the order no longer
    // had.
    EXPECT_EQ(orders.pending_exit->method, ExitMethod::stop_market(99.75));
    EXPECT_EQ(orders.pending_exit->accepted_at, T0 + 600'000);
    // The exchange replaced the order: its cancel notice for the old id is not the bracket's.
    ASSERT_TRUE(orders.pending_exit->exchange_oid);
    EXPECT_NE(*orders.pending_exit->exchange_oid, first_oid);
    EXPECT_EQ(orders.bracket_named_by(first_oid), BracketOrder::None);
    EXPECT_EQ(orders.bracket_named_by(*orders.pending_exit->exchange_oid), BracketOrder::StopTrigger);
    EXPECT_TRUE(logs.contains("stop-market trigger exit repriced (atomic modify)", kManagerLogTarget));
    EXPECT_TRUE(logs.contains("stop-market trigger exit repriced", kDrainLogTarget));
    ASSERT_FALSE(engine.telemetry.empty());
    EXPECT_EQ(engine.telemetry.back().event, "trigger_exit_repriced");
    EXPECT_EQ(engine.telemetry.back().reason, "hwm_ratchet");
    EXPECT_EQ(engine.telemetry.back().price, 99.75);
}

TEST_F(BracketsTest, AFailedTriggerRepriceCancelsTheOldOrderForAFreshPlacement) {
    const Cloid cloid = placed_trigger();
    const std::uint64_t oid = *orders.pending_exit->exchange_oid;
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.75}}, T0 + 1);
    // Queued after the placement, so it answers the modify. The cancel that follows gets the
    // fake's ordinary reply.
    server.exchange().push_statuses(R"([{"error":"Cannot modify canceled or filled order"}])");
    const auto before = sent().size();
    drain(T0 + 600'000);
    const auto calls = sent();
    // One call was made by placed_trigger, so the list grows from one entry to three. The
    // assertion stops the test here because the checks below rely on the last call being the
    // cancel.
    ASSERT_EQ(calls.size(), before + 2) << "the modify, then one cancel";
    EXPECT_EQ(calls.back().type, "cancelByCloid");
    EXPECT_EQ(calls.back().cancelled_cloid, cloid.to_string());
    const OpenPosition& pos = *engine.state.open();
    // Id, price and stamp are cleared together, which leaves the position as if no trigger had
    // been placed. A leftover id would send the next reprice after a cancelled order.
    EXPECT_FALSE(pos.resting_exit_id);
    EXPECT_EQ(pos.resting_exit_price, 0.0);
    EXPECT_EQ(pos.resting_exit_updated_at, 0u);
    EXPECT_EQ(orders.bracket_named_by(oid), BracketOrder::None) << "the cancelled order is not followed any more";
    EXPECT_TRUE(logs.contains("trigger exit reprice failed — cancelling old order and resetting for fresh placement",
                              kDrainLogTarget));
}

TEST_F(BracketsTest, ARepriceWithoutAnOrderEndsTheDrain) {
    open(Direction::Long, 0.02, 99.5);
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.75}}, T0);
    // Queued together with the reprice to show the order inside a drain: the stop reprice is
    // handled first, and when it finds no order the drain ends before the take-profit.
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{101.0, 0.02}}, T0);
    drain(T0);
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    EXPECT_FALSE(orders.pending_stop_price) << "the request is gone";
    EXPECT_TRUE(orders.pending_take_profit) << "the take-profit waits for a later drain";
    EXPECT_TRUE(logs.contains("reprice requested but no resting cloid stored", kDrainLogTarget));
    EXPECT_TRUE(engine.telemetry.empty());

    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{101.5}}, T0);
    // Removes the placement left over from the first half. Otherwise this drain would have an
    // order to send and the check for no calls would not hold.
    orders.pending_take_profit.reset();
    drain(T0);
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    EXPECT_FALSE(orders.pending_take_profit_price);
    EXPECT_TRUE(logs.contains("TP reprice requested but no TP cloid stored", kDrainLogTarget));
}

TEST_F(BracketsTest, RequestsWaitWhileThePositionIsNotOpen) {
    // No position was opened, so open_position has nothing to return. The four requests must
    // survive the drain untouched instead of being dropped.
    orders.handle(stop_market_exit(99.5, 0.02), T0);
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.75}}, T0);
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{101.0, 0.02}}, T0);
    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{101.5}}, T0);
    EXPECT_TRUE(brackets_waiting(orders));
    drain(T0);
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    EXPECT_TRUE(orders.pending_stop_price && orders.pending_take_profit && orders.pending_take_profit_price);
    EXPECT_FALSE(orders.pending_exit->submitted);
}

TEST_F(BracketsTest, TheTakeProfitClampUsesOnlyARealQuote) {
    struct Case {
        const char* name;
        double price;
        Direction direction;
        double bid, ask;
        double expected;
    };
    // A long's take-profit sells and must not rest below the ask, so 101.0 against an ask of 101.2
    // becomes 101.2. A short's buys and must not rest above the bid, so 99.0 against 98.8 becomes
    // 98.8. Just the quote on the order's own side counts, and only when it is finite and above
    // zero.
    const Case cases[] = {
        {"long below the ask rests at the ask", 101.0, Direction::Long, 101.1, 101.2, 101.2},
        {"long above the ask keeps its price", 101.5, Direction::Long, 101.1, 101.2, 101.5},
        {"short above the bid rests at the bid", 99.0, Direction::Short, 98.8, 98.9, 98.8},
        {"short below the bid keeps its price", 98.5, Direction::Short, 98.8, 98.9, 98.5},
        {"flat keeps its price", 99.0, Direction::Flat, 98.8, 98.9, 99.0},
        {"a price that is not a number takes the ask", kNaN, Direction::Long, 101.1, 101.2, 101.2},
        {"a price that is not a number takes the bid", kNaN, Direction::Short, 98.8, 98.9, 98.8},
        {"no ask yet", 101.0, Direction::Long, 0.0, 0.0, 101.0},
        {"no bid yet", 99.0, Direction::Short, 0.0, 0.0, 99.0},
        {"an ask that is not a number", 101.0, Direction::Long, 101.1, kNaN, 101.0},
        {"an infinite ask", 101.0, Direction::Long, 101.1, kInf, 101.0},
        {"a negative bid", 99.0, Direction::Short, -1.0, 98.9, 99.0},
    };
    for (const auto& c : cases) {
        // Exact comparison of doubles is right here because the clamp returns one of its inputs
        // unchanged and computes nothing.
        EXPECT_EQ(clamp_take_profit(c.price, c.direction, c.bid, c.ask), c.expected) << c.name;
    }
}

TEST_F(BracketsTest, ATakeProfitIsPlacedAndRepricedAsAPostOnlyLimit) {
    open(Direction::Long, 0.02, 99.5);
    engine.bid = 101.1;
    engine.ask = 101.2;
    const std::uint64_t number = orders.next_order_id;
    // The size of 0.5 differs from the position's 0.02 on purpose, and the price lies below the
    // ask, so both have to be corrected on the way out.
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{101.0, 0.5}}, T0);
    drain(T0);
    EXPECT_FALSE(orders.pending_take_profit);
    auto o = sent().back();
    EXPECT_EQ(o.type, "order");
    EXPECT_EQ(o.tif, "Alo");
    EXPECT_EQ(o.price, "101.2");
    EXPECT_EQ(o.size, "0.02") << "the position's size, not the request's";
    EXPECT_FALSE(o.is_buy);
    EXPECT_TRUE(o.reduce_only);
    const Cloid cloid = order_cloid(number);
    EXPECT_EQ(o.cloid, cloid.to_string());
    // The number is taken when the drain places the order. Handling the request alone takes none.
    EXPECT_EQ(orders.next_order_id, number + 1) << "the take-profit took an order number";
    EXPECT_EQ(orders.take_profit_cloid, cloid);
    OpenPosition& pos = *engine.state.open();
    EXPECT_EQ(pos.tp_id, cloid);
    EXPECT_EQ(pos.tp_price, 101.2);
    EXPECT_EQ(pos.tp_updated_at, T0);
    ASSERT_TRUE(orders.take_profit_oid);
    const std::uint64_t first_oid = *orders.take_profit_oid;
    EXPECT_EQ(orders.bracket_named_by(first_oid), BracketOrder::TakeProfit);
    ASSERT_EQ(engine.telemetry.size(), 1u);
    EXPECT_EQ(engine.telemetry[0].event, "tp_limit_placed");
    EXPECT_EQ(engine.telemetry[0].order_type, "alo_limit");
    EXPECT_EQ(engine.telemetry[0].price, 101.2);
    EXPECT_TRUE(logs.contains("take-profit ALO limit placed on exchange", kManagerLogTarget));
    EXPECT_TRUE(logs.contains("take-profit ALO limit placed, awaiting maker fill", kDrainLogTarget));

    // The next exit takes the number after it.
    orders.handle(stop_market_exit(99.5, 0.02), T0);
    EXPECT_EQ(orders.pending_exit->order_id, number + 1);
    // Clears the exit that was queued just to read its number. Left in place, the next drain would
    // also submit it as a stop.
    orders.pending_exit.reset();

    // Reprice: a modify under the same client order id; the exchange's new order id is followed.
    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{101.6}}, T0 + 1);
    drain(T0 + 600'000);
    o = sent().back();
    EXPECT_EQ(o.type, "batchModify");
    EXPECT_EQ(o.modified, cloid.to_string());
    EXPECT_EQ(o.cloid, cloid.to_string());
    EXPECT_EQ(o.tif, "Alo");
    // 101.6 is already above the ask of 101.2, so the clamp leaves it alone.
    EXPECT_EQ(o.price, "101.6");
    EXPECT_EQ(pos.tp_id, cloid);
    EXPECT_EQ(pos.tp_price, 101.6);
    EXPECT_EQ(pos.tp_updated_at, T0 + 600'000);
    EXPECT_EQ(orders.bracket_named_by(first_oid), BracketOrder::None) << "the replaced order's cancel is no reject";
    ASSERT_TRUE(orders.take_profit_oid);
    EXPECT_EQ(orders.bracket_named_by(*orders.take_profit_oid), BracketOrder::TakeProfit);
    EXPECT_EQ(engine.telemetry.back().event, "tp_limit_repriced");

    // A rejected reprice forgets the order.
    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{101.8}}, T0 + 2);
    server.exchange().push_statuses(R"([{"error":"Post only order would have immediately matched"}])");
    drain(T0 + 1'200'000);
    // After a refused modify the position's id and price and the manager's exchange id are all
    // dropped, so no later notice is matched to this take-profit.
    EXPECT_FALSE(pos.tp_id);
    EXPECT_EQ(pos.tp_price, 0.0);
    EXPECT_FALSE(orders.take_profit_oid);
    EXPECT_TRUE(logs.contains("TP limit reprice failed, clearing stale cloid", kDrainLogTarget));
}

TEST_F(BracketsTest, ATakeProfitBeforeTheFirstQuoteKeepsItsPrice) {
    open(Direction::Short, 0.02, 100.5);
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{99.0, 0.02}}, T0);
    drain(T0);
    const auto o = sent().back();
    // The quotes are still 0. Clamping a short to a bid of 0 would have pulled the price down to
    // 0.
    EXPECT_EQ(o.price, "99") << "never at a price of 0";
    EXPECT_TRUE(o.is_buy);
    EXPECT_EQ(engine.state.open()->tp_price, 99.0);

    // A rejected placement turns the take-profit off.
    engine.state.open()->tp_id.reset();
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{99.0, 0.02}}, T0 + 1);
    // An empty status list carries no result for the order, and the drain treats that as a failed
    // placement.
    server.exchange().push_statuses("[]");
    drain(T0 + 1);
    EXPECT_TRUE(engine.state.open()->tp_disabled);
    EXPECT_TRUE(logs.contains("TP limit submission failed", kDrainLogTarget));
}

TEST_F(BracketsTest, ARestingTriggerIsNotRevertedByTheExitCheck) {
    placed_trigger();
    ASSERT_TRUE(orders.pending_exit && orders.pending_exit->submitted);
    // One hour in microseconds. The trigger has been accepted and has no fills, which for an
    // aggressive exit would long have called for a check.
    EXPECT_FALSE(orders.exit_needs_verification(T0 + 3'600'000'000ull)) << "a trigger rests without fills";
    // An aggressive exit without fills is still checked after 10 s.
    orders.handle(OrderIntent{OrderIntent::Exit{ExitReason::stop_loss(), ExitMethod::aggressive(), 0.02}}, T0);
    // Set by hand instead of draining, since exit_needs_verification looks at the slot and its
    // times and not at the exchange.
    orders.pending_exit->submitted = true;
    EXPECT_FALSE(orders.exit_needs_verification(T0 + 9'999'999));
    EXPECT_TRUE(orders.exit_needs_verification(T0 + 10'000'000));
}

}  // namespace
