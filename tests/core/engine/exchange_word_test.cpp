// The exchange's word on the position settles the order under way and the trade it closes: an exit
// check that finds more than the exit's position, and the prices of a trade row whose parts the
// engine learnt from the exchange's position rather than from fill frames (the exit's answer, the
// exchange's record of the exits' fills, the market when that record cannot be read).
#include "tests/core/engine/engine_fixture.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace engine_fixture;
using kelvane::events::Side;
using kelvane::orders::order_cloid;
using kelvane::strategy::PositionState;

// One fill of the exchange's record ("userFillsByTime"): a "Close Long" of "BTC".
struct RecordedFill {
    double px;
    double sz;
    std::uint64_t oid;
    std::uint64_t order_id;  // the engine's order number, for its client order id
};

std::string fills_record(const std::vector<RecordedFill>& fills, std::uint64_t time_ms) {
    std::string out = "[";
    std::uint64_t tid = 7'000;
    for (const auto& f : fills) {
        if (out.size() > 1) out += ",";
        out += fmt::format(
            R"({{"coin":"BTC","px":"{}","sz":"{}","side":"A","time":{},"startPosition":"0.5","dir":"Close Long",)"
            R"("closedPnl":"0","hash":"0x","oid":{},"crossed":true,"fee":"0","tid":{},"cloid":"{}","feeToken":"USDC"}})",
            f.px, f.sz, time_ms, f.oid, tid++, order_cloid(f.order_id).to_string());
    }
    return out + "]";
}

class ExchangeWordTest : public EngineTest {
protected:
    const PositionState& state() { return engine->strategy().state(); }
    std::string_view state_text() { return kelvane::strategy::text(state()); }

    // The latest order action's size ("s"), as sent.
    std::string last_order_size() {
        const auto calls = server.exchange().exchange_calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->action_type != "order") continue;
            const auto at = it->body.find(R"("s":")");
            if (at == std::string::npos) break;
            return it->body.substr(at + 5, it->body.find('"', at + 5) - at - 5);
        }
        return "";
    }
    // The engine's order number of the exit under way.
    std::uint64_t exit_id() {
        EXPECT_TRUE(engine->orders().pending_exit);
        return engine->orders().pending_exit ? engine->orders().pending_exit->order_id : 0;
    }
    // The field `name` of the latest captured event with `message`.
    std::string last_field(std::string_view message, std::string_view name) {
        std::string out;
        for (const auto& e : logs.events()) {
            if (e.message != message) continue;
            for (const auto& f : e.fields)
                if (f.name == name) out = f.value;
        }
        return out;
    }
};

// An exit whose outcome is unknown, checked after 10 s: the position follows what the exchange
// holds, also when that is more than the exit's position (its next exit sells all of it, at the
// exchange's entry price) or the other side (adopted at once, its own exit buys it back).
TEST_F(ExchangeWordTest, AnExitCheckSetsThePositionToWhatTheExchangeHolds) {
    struct Case {
        const char* name;
        const char* szi;
        const char* entry_px;
        Direction direction;  // of the position held after the check
        const char* next_exit;
        bool buy;
    };
    const Case cases[] = {
        {"the exchange holds more", "0.8", "100.2", Direction::Long, "0.8", false},
        {"the exchange holds as much", "0.5", "100.0", Direction::Long, "0.5", false},
        {"the exchange holds the other side", "-0.3", "99.5", Direction::Short, "0.3", true},
    };
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        dispatch(tick(ts));
        server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
        dispatch(trade(ts + 100'000, 99.5, 0.1, Side::A, tid++));
        ASSERT_TRUE(engine->orders().pending_exit && engine->orders().pending_exit->submitted);
        set_account(c.szi, c.entry_px);
        dispatch(tick(ts + 10'000'000));
        const auto* open = state().open();
        ASSERT_NE(open, nullptr) << state_text();
        EXPECT_EQ(open->direction, c.direction);
        EXPECT_DOUBLE_EQ(open->size_btc, std::fabs(std::stod(c.szi)));
        EXPECT_DOUBLE_EQ(open->entry_price, std::stod(c.entry_px));
        const double through = c.direction == Direction::Long ? open->current_stop - 0.5 : open->current_stop + 0.5;
        const std::size_t orders = sent().orders;
        server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
        dispatch(trade(ts + 10'100'000, through, 0.1, c.buy ? Side::B : Side::A, tid++));
        ASSERT_EQ(sent().orders, orders + 1);
        EXPECT_EQ(last_order_size(), c.next_exit);
        engine->orders().pending_exit.reset();
        engine->strategy().state().kind = PositionState::NoPosition{};
        ts += 100'000'000;
    }
}

// Every close writes one trade row of the whole position, priced by the exchange: the fill frames
// seen, else the exit's answer, else the exchange's record of the fills of the position's exits,
// else (that record unreadable for a minute, or none of the position's exits in it) the last
// trade. A reduction the exchange reported counts in the row at its exit's price, and the exit's
// late frame is not counted again. The equity counts each part once: an account state's equity
// already holds what that state concluded.
TEST_F(ExchangeWordTest, EveryCloseWritesOneRowPricedByTheExchange) {
    // The profit of a long of `size` from 100 closed at `px`, less the exit's taker fee.
    const auto net = [](double px, double size) { return (px - 100.0) * size - 0.000432 * px * size; };
    struct Case {
        const char* name;
        // Plays the close from an open long of 0.5 at 100 (stop 99.75) at script time `ts`.
        std::function<void(std::uint64_t&)> script;
        double size;
        double price;
        const char* source;  // of the row's price, as logged
        const char* reason;
        double equity;  // after the close: the latest account state's, and the profit of the parts concluded after it
    };
    const Case cases[] = {
        {"part answered, the stream shows the rest, the rest's frame seen",
         [this](std::uint64_t& ts) {
             server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.2", "99.0", 701)});
             dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
             const std::uint64_t first = exit_id();
             // Within the answer's grace the account stream shows 0.3: the answered 0.2 is the
             // exit's, and the stop's rest goes out at once.
             server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.3", "98.0", 702)});
             dispatch(Event{Event::EquityUpdate{1000.0, (ts += 100'000), 0.3, 100.0}});
             EXPECT_EQ(last_order_size(), "0.3");
             deliver(user_fill("Close Long", 98.0, 0.3, (ts += 100'000) / 1000, 11, 702, order_cloid(exit_id())));
             // The first exit's frame, late: already counted.
             deliver(user_fill("Close Long", 99.0, 0.2, (ts += 100'000) / 1000, 12, 701, order_cloid(first)));
         },
         0.5, (0.2 * 99.0 + 0.3 * 98.0) / 0.5, "fills", "StopLoss", 1000.0 + net(98.0, 0.3)},
        {"answer and frame lost, check failed, the stream shows the rest",
         [this](std::uint64_t& ts) {
             server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
             dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
             const std::uint64_t first = exit_id();
             server.exchange().set_info_reply("clearinghouseState", {500, "text/plain", "down"});
             dispatch(tick(ts += 10'000'000));
             ASSERT_NE(state().open(), nullptr) << state_text();
             dispatch(Event{Event::EquityUpdate{1000.0, ts += 100'000, 0.3, 100.0}});
             ASSERT_NE(state().open(), nullptr) << state_text();
             EXPECT_DOUBLE_EQ(state().open()->size_btc, 0.3);
             server.exchange().push_exchange_reply({200, "application/json", filled_answer("0.3", "98.0", 702)});
             dispatch(trade(ts += 100'000, 98.5, 0.1, Side::A, tid++));
             const std::uint64_t second = exit_id();
             server.exchange().set_info_reply(
                 "userFillsByTime", {200, "application/json",
                                     fills_record({{99.0, 0.2, 701, first}, {98.0, 0.3, 702, second}}, ts / 1000)});
             deliver(user_fill("Close Long", 98.0, 0.3, (ts += 100'000) / 1000, 21, 702, order_cloid(second)));
         },
         0.5, (0.2 * 99.0 + 0.3 * 98.0) / 0.5, "exchange_fills", "StopLoss", 1000.0 + net(98.0, 0.3)},
        {"answer and frame lost, the stream shows it closed, the record unreadable",
         [this](std::uint64_t& ts) {
             server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
             dispatch(trade(ts += 100'000, 99.0, 0.1, Side::A, tid++));
             server.exchange().set_info_reply("userFillsByTime", {500, "text/plain", "down"});
             const std::uint64_t closed_at = ts;
             dispatch(Event{Event::EquityUpdate{1000.0, ts += 100'000, 0.0, 0.0}});
             EXPECT_TRUE(state().is_no_position()) << state_text();
             for (std::uint64_t at = 10'000'000; at < 60'000'000; at += 10'000'000) {
                 dispatch(tick(closed_at + at));
                 EXPECT_TRUE(closed_trades().empty()) << "priced before the record was given its minute";
             }
             dispatch(tick(closed_at + 70'000'000));
         },
         0.5, 99.0, "last_trade", "StopLoss", 1000.0},
        {"closed by nobody's exit",
         [this](std::uint64_t& ts) {
             dispatch(trade(ts += 100'000, 99.9, 0.1, Side::A, tid++));
             dispatch(Event{Event::EquityUpdate{1000.0, ts += 100'000, 0.0, 0.0}});
         },
         0.5, 99.9, "last_trade", "unknown", 1000.0},
    };
    start_user_stream();
    std::uint64_t ts = T0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        server.exchange().set_info_reply("userFillsByTime", {200, "application/json", "[]"});
        set_account("0.5", "100.0");
        engine->adopt_open_position(Direction::Long, ts, 100.0, 0.5, 25.0);
        dispatch(tick(ts));
        (void)sent_telemetry();
        engine->set_equity(1000.0);
        ASSERT_NO_FATAL_FAILURE(c.script(ts));
        ASSERT_TRUE(state().is_no_position()) << state_text();
        const auto trades = closed_trades();
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_NEAR(trades[0].size, c.size, 1e-9);
        EXPECT_NEAR(trades[0].exit_price, c.price, 1e-9);
        EXPECT_EQ(trades[0].exit_reason, c.reason);
        EXPECT_EQ(last_field("trade row priced", "price_source"), c.source);
        EXPECT_NEAR(engine->equity(), c.equity, 1e-9);
        ts += 100'000'000;
    }
}

}  // namespace
