// Whole roads on which the exchange's word about an order under way must settle it: a stream state
// while a refused exit waits for its turn, an exit answer whose check then fails, an entry answered
// filled whose fill frame never came, and a close known only from the exchange's record of fills.
#include "tests/app/engine_road.hpp"

#include <mutex>

namespace velmora_app {
namespace {

using namespace road;

// How the exchange of these roads answers orders, from the position it holds (in size units,
// whichever side): an entry fills whole at `entry_px`; a reduce-only order larger than the
// position is refused; any other exit fills whole at `exit_px`, but the first one fills only
// `first_exit_tenths` tenths of its size, and when `first_answer_lost` its answer is lost (the
// queued reply of the fake answers it instead). Entries and exits get exchange order ids 501,
// 502, ... in the order the exchange takes them.
struct Rules {
    std::string entry_px;
    std::string exit_px;
    std::int64_t first_exit_tenths = 10;
    bool first_answer_lost = false;
};

class Exchange {
public:
    explicit Exchange(Rules rules) : rules_(std::move(rules)) {}

    void hold(std::int64_t units) {
        std::lock_guard lk(m_);
        held_ = units;
    }
    int refused() {
        std::lock_guard lk(m_);
        return refusals_;
    }

    std::optional<std::string> answer(const fake_exchange::ExchangeCall& c) {
        if (c.action_type != "order") return std::nullopt;
        std::lock_guard lk(m_);
        const std::int64_t size = size_units(order_size(c));
        if (c.body.find(kEntryOrder) != std::string::npos) {
            held_ += size;
            return filled(size, rules_.entry_px, 501 + taken_++);
        }
        if (size > held_) {
            refusals_ += 1;
            return std::string(kReduceOnlyRefusal);
        }
        const bool first = taken_++ == 1;
        const std::int64_t fill = first ? size * rules_.first_exit_tenths / 10 : size;
        held_ -= fill;
        if (first && rules_.first_answer_lost) return std::nullopt;
        return filled(fill, rules_.exit_px, 500 + taken_);
    }

private:
    const Rules rules_;
    std::mutex m_;
    std::int64_t held_ = 0;
    std::uint64_t taken_ = 0;
    int refusals_ = 0;
};

class ExchangeWordRoad : public road::EngineStartRun {
protected:
    std::shared_ptr<Exchange> answer_orders(Rules rules) {
        auto exchange = std::make_shared<Exchange>(std::move(rules));
        rest_.exchange().set_responder(
            [exchange](const fake_exchange::ExchangeCall& c) { return exchange->answer(c); });
        return exchange;
    }

    // Warm-up, a sweep and the entry the engine makes of it: its request.
    void entry(Road& road, fake_exchange::ExchangeCall& sent) {
        ASSERT_NO_FATAL_FAILURE(road.warm_up());
        ASSERT_NO_FATAL_FAILURE(road.sweep(99.80));
        ASSERT_NO_FATAL_FAILURE(road.calm_until_entry());
        const auto entries = road.sent("order", kEntryOrder);
        ASSERT_EQ(entries.size(), 1u) << "the engine made no entry";
        sent = entries[0];
    }

    // The entry `size` opened by its fill frame, as exchange order 501 at `px`.
    void opened(Road& road, const char* dir, const std::string& px, const std::string& size) {
        road.advance(1'000);
        road.user_fill(dir, px, size, 501);
        ASSERT_TRUE(eventually([&] { return logs_.contains("entry fully filled"); }));
        ASSERT_TRUE(road.tick_at(road.advance(1'000)));
        ASSERT_EQ(road.live()->position_state, "open");
    }
};

// A long of S whose exchange position shrinks to 0.6 S (closed in part elsewhere, that fill's
// frame lost) while the account state cannot be read over REST: trades run through the stop and
// the exchange refuses the exit of S. The account stream, every 5 s from the moment the long
// shrank, shows the smaller long; its first state comes 4 s after the first trade through the stop.
// The exit of the exchange's size follows it, and once the engine has taken it no order larger
// than that is sent.
TEST_F(ExchangeWordRoad, ARefusedExitDoesNotHoldBackTheAccountStream) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    auto exchange = answer_orders({.entry_px = "100.01", .exit_px = "97.0"});
    fake_exchange::ExchangeCall sent_entry;
    ASSERT_NO_FATAL_FAILURE(entry(road, sent_entry));
    const std::string size = order_size(sent_entry);
    ASSERT_NO_FATAL_FAILURE(opened(road, "Open Long", "100.01", size));

    const std::string smaller = size_text(size_units(size) * 3 / 5);
    exchange->hold(size_units(smaller));
    rest_.exchange().set_info_reply("clearinghouseState", {429, "text/plain", "Too Many Requests"});
    const std::uint64_t shrunk = road.now();
    ASSERT_NO_FATAL_FAILURE(road.step({1'000'000, 97.0, 0.5, false}));
    const std::uint64_t stop_at = road.now();

    const Road::Step through{250'000, 97.0, 0.5, false};
    const auto right_exit = [&]() -> std::optional<fake_exchange::ExchangeCall> {
        for (auto& x : road.sent("order", kExitOrder))
            if (order_size(x) == smaller) return x;
        return std::nullopt;
    };
    const auto exited = [&] { return right_exit().has_value(); };
    std::optional<std::size_t> sent_before_state;
    for (std::uint64_t at = shrunk + 5'000'000; at <= shrunk + 30'000'000 && !exited(); at += 5'000'000) {
        ASSERT_NO_FATAL_FAILURE(road.repeat_until(at, through, exited));
        if (exited()) break;
        ASSERT_NO_FATAL_FAILURE(road.account_stream(smaller, "100.01"));
        if (!sent_before_state) sent_before_state = road.sent("order").size();
    }
    if (const auto x = right_exit()) {
        EXPECT_LE(road.now() - stop_at, 6'000'000)
            << "the exit of the exchange's size came " << (road.now() - stop_at) / 1000 << " ms after the stop";
        EXPECT_NE(x->body.find(R"("b":false)"), std::string::npos) << x->body;
    } else {
        ADD_FAILURE() << "no exit of the exchange's " << smaller << " within 29 s of the stop";
    }
    const auto orders = road.sent("order");
    std::size_t larger = 0;
    for (std::size_t i = sent_before_state.value_or(orders.size()); i < orders.size(); ++i)
        if (size_units(order_size(orders[i])) > size_units(smaller)) larger += 1;
    EXPECT_EQ(larger, 0u) << "orders larger than " << smaller << " sent after the account stream showed it";
    stop();
}

// A short of S whose exit is answered "filled" for 0.3 of it (its fill frame lost) while the
// account state cannot be read over REST and the account stream is silent: the rest, exactly as
// the exchange writes it, is bought back within 5 s of the answer, and no order larger than the
// exchange's position goes out on the whole road.
TEST_F(ExchangeWordRoad, AFailedExitCheckKeepsWhatTheExitsAnswerSaid) {
    Road road(*this, Direction::Short);
    ASSERT_NO_FATAL_FAILURE(road.start());
    auto exchange = answer_orders({.entry_px = "99.99", .exit_px = "103.0", .first_exit_tenths = 3});
    fake_exchange::ExchangeCall sent_entry;
    ASSERT_NO_FATAL_FAILURE(entry(road, sent_entry));
    const std::string size = order_size(sent_entry);
    ASSERT_NO_FATAL_FAILURE(opened(road, "Open Short", "99.99", size));
    rest_.exchange().set_info_reply("clearinghouseState", {500, "text/plain", "Internal Server Error"});

    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 103.0, 0.5, true}, size));
    const std::uint64_t answered_at = road.now();
    const std::string rest = size_text(size_units(size) - size_units(size) * 3 / 10);
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(answered_at + 30'000'000, {250'000, 103.0, 0.05, true},
                                              [&] { return road.sent("order", kExitOrder).size() > 1; }));
    const auto exits = road.sent("order", kExitOrder);
    ASSERT_GT(exits.size(), 1u) << "no second exit within 30 s";
    EXPECT_LE(road.now() - answered_at, 5'000'000)
        << "the second exit came " << (road.now() - answered_at) / 1000 << " ms after the first one's answer";
    EXPECT_NE(exits[1].body.find(R"("b":true)"), std::string::npos) << exits[1].body;
    EXPECT_EQ(order_size(exits[1]), rest) << exits[1].body;

    // The rest's fill frame closes the short.
    road.advance(1'000);
    road.user_fill("Close Short", "103.0", rest, 503);
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(road.now() + 5'000'000, {250'000, 103.0, 0.05, true},
                                              [&] { return road.live()->position_state == "no_position"; }));
    EXPECT_EQ(road.live()->position_state, "no_position");
    EXPECT_EQ(exchange->refused(), 0) << "orders larger than the exchange's position were sent";
    stop();
}

// A long entry answered "filled" for its whole size whose fill frame never came, while the account
// state shows the long over REST and the account stream every 5 s: trades run through the stop
// from 1 s after the entry, and the exit of the entry's size goes out within 4 s of it. The entry
// is never sent twice.
TEST_F(ExchangeWordRoad, AnEntryAnsweredFilledIsOpenedFromItsAnswer) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    answer_orders({.entry_px = "100.01", .exit_px = "97.0"});
    fake_exchange::ExchangeCall sent_entry;
    ASSERT_NO_FATAL_FAILURE(entry(road, sent_entry));
    const std::string size = order_size(sent_entry);
    const std::uint64_t entered_at = road.now();
    road.hold(size, "100.01");

    const auto exited = [&] { return !road.sent("order", kExitOrder).empty(); };
    const Road::Step through{250'000, 97.0, 0.5, false};
    ASSERT_NO_FATAL_FAILURE(road.step({1'000'000, 97.0, 0.5, false}));
    for (std::uint64_t at = entered_at + 5'000'000; at <= entered_at + 45'000'000 && !exited(); at += 5'000'000) {
        ASSERT_NO_FATAL_FAILURE(road.repeat_until(at, through, exited));
        if (exited()) break;
        ASSERT_NO_FATAL_FAILURE(road.account_stream(size, "100.01"));
    }
    const auto exits = road.sent("order", kExitOrder);
    ASSERT_FALSE(exits.empty()) << "no exit within 45 s of the entry";
    EXPECT_LE(road.now() - entered_at, 4'000'000)
        << "the exit came " << (road.now() - entered_at) / 1000 << " ms after the entry";
    EXPECT_EQ(order_size(exits[0]), size) << exits[0].body;
    EXPECT_NE(exits[0].body.find(R"("b":false)"), std::string::npos) << exits[0].body;
    EXPECT_EQ(road.sent("order", kEntryOrder).size(), 1u);
    stop();
}

// A long closed by the engine's own exit at 96.5 whose answer (HTTP 500) and fill frame were both
// lost; trades print at 97.0 on. The account state cannot be read over the exit's check at 10 s,
// then shows the account flat after the loss, and the exchange's record of the account's fills
// holds the exit's fill under its client order id: the trades table gets one row of the whole
// long at 96.5, for the stop, and the equity is the account's after the loss.
TEST_F(ExchangeWordRoad, ACloseKnownOnlyFromTheExchangesFillsWritesOneTrueRow) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    answer_orders({.entry_px = "100.01", .exit_px = "96.5", .first_answer_lost = true});
    fake_exchange::ExchangeCall sent_entry;
    ASSERT_NO_FATAL_FAILURE(entry(road, sent_entry));
    const std::string size = order_size(sent_entry);
    ASSERT_NO_FATAL_FAILURE(opened(road, "Open Long", "100.01", size));
    const std::uint64_t entry_fill_ms = road.now() / 1000 - 1;
    rest_.exchange().set_info_reply("clearinghouseState", {500, "text/plain", "Internal Server Error"});
    rest_.exchange().push_exchange_reply({500, "text/plain", "Internal Server Error"});

    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 97.0, 0.5, false}, size));
    const auto exit = road.sent("order", kExitOrder)[0];
    const std::uint64_t exited_at = road.now();
    const double whole = std::stod(size);
    const double taker = engine_task::engine_config(10.0).taker_fee;
    const auto money = [](double v) { return fmt::format("{:.6f}", v); };
    const FillRecord entry_fill{.dir = "Open Long", .px = "100.01", .sz = size, .time_ms = entry_fill_ms, .oid = 501,
                                .cloid = order_field(sent_entry, "c"), .fee = money(taker * 100.01 * whole)};
    const FillRecord exit_fill{.dir = "Close Long", .px = "96.5", .sz = size, .time_ms = exited_at / 1000 + 1,
                               .oid = 502, .cloid = order_field(exit, "c"), .start_position = size,
                               .closed_pnl = money((96.5 - 100.01) * whole), .fee = money(taker * 96.5 * whole)};
    rest_.exchange().set_info_reply("userFillsByTime",
                                    json_reply("[" + fill_record(entry_fill) + "," + fill_record(exit_fill) + "]"));

    const Road::Step tape{250'000, 97.0, 0.05, false};
    const auto never = [] { return false; };
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(exited_at + 12'000'000, tape, never));
    const double after_loss = 100.0 + (96.5 - 100.01) * whole - taker * (100.01 + 96.5) * whole;
    const std::string value = money(after_loss);
    rest_.exchange().set_info_reply("clearinghouseState", json_reply(account_state(value, value, value)));

    const auto rows = [&] {
        auto read = state_->db->get_trades(10);
        return read ? std::move(*read) : std::vector<db::TradeRecord>{};
    };
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(exited_at + 70'000'000, tape, [&] { return !rows().empty(); }));
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(road.now() + 10'000'000, tape, never));
    const auto trades = rows();
    ASSERT_EQ(trades.size(), 1u);
    const auto& trade = trades[0];
    EXPECT_NEAR(trade.size_btc, whole, 1e-9);
    EXPECT_DOUBLE_EQ(trade.exit_price, 96.5);
    EXPECT_EQ(trade.exit_reason, "StopLoss");
    EXPECT_NEAR(trade.pnl, (96.5 - 100.01) * whole - trade.fees, 1e-6);
    EXPECT_NEAR(road.live()->equity, after_loss, 1e-3);
    stop();
}

}  // namespace
}  // namespace velmora_app
