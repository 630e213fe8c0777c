// The order manager's book-keeping: order numbers, targets, fill accounting and timeouts.
#include "core/orders/order_manager.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

using namespace kelvane::orders;
using kelvane::delta::Direction;
using kelvane::engine::setups::Confidence;
using kelvane::engine::setups::SetupPattern;

// T0 is this same instant in microseconds, a factor of 1000 larger. Order numbers start from the
// millisecond value, timers run on the microsecond one.
constexpr std::uint64_t kRunStartMs = 1'765'000'000'000;
constexpr std::uint64_t T0 = 1'765'000'000'000'000;  // µs

OrderManagerSettings settings(std::uint32_t size_decimals = 3) {
    OrderManagerSettings s;
    s.coin = "BTC";
    s.asset = 3;
    // Three decimals give a size step of 0.001, which the rounding and tolerance cases below count
    // on.
    s.size_decimals = size_decimals;
    s.max_price_decimals = 1;
    s.first_order_id = kRunStartMs;
    return s;
}

// Stop price and sizing parameters keep their defaults, because the book-keeping under test
// depends on size, direction and price.
OrderIntent enter(double size, Direction d = Direction::Long, double price = 100.0) {
    OrderIntent::Enter e;
    e.direction = d;
    e.price = price;
    e.size = size;
    e.signal_snapshot = {d, SetupPattern::SweepReversal, Confidence::High};
    return OrderIntent{e};
}

// Aggressive by default. The method matters to the timeouts, since a stop trigger is exempt from
// the check that an aggressive exit gets.
OrderIntent exit_intent(double size, ExitMethod method = ExitMethod::aggressive()) {
    return OrderIntent{OrderIntent::Exit{ExitReason::stop_loss(), method, size}};
}

OrderEvent cancelled(std::uint64_t id, CancelReason r) { return OrderEvent{OrderEvent::OrderCancelled{id, r}}; }

class OrderManagerTest : public ::testing::Test {
protected:
    // Client and key are null because these tests call just the manager's book-keeping, which
    // works without sending anything. Submission is imitated by setting the submitted flag by
    // hand.
    OrderManager orders{nullptr, nullptr, settings()};
    platform::log::Capture logs;
};

TEST_F(OrderManagerTest, OrderNumbersStartAtTheRunStartAndClientIdsCarryThem) {
    orders.handle(enter(0.01), T0);
    ASSERT_TRUE(orders.pending_entry);
    EXPECT_EQ(orders.pending_entry->order_id, kRunStartMs);
    // A refused Enter uses no number and leaves the pending entry untouched.
    orders.handle(enter(0.5, Direction::Short), T0 + 1);
    EXPECT_TRUE(logs.contains("ignoring Enter intent: already have pending entry", kManagerLogTarget));
    // Size and direction are still the first entry's, so the second Enter neither replaced nor
    // merged with it.
    EXPECT_EQ(orders.pending_entry->size, 0.01);
    EXPECT_EQ(orders.pending_entry->direction, Direction::Long);
    // An Exit cancels the entry first, then takes the next number.
    orders.handle(exit_intent(0.01), T0 + 2);
    EXPECT_FALSE(orders.pending_entry);
    ASSERT_TRUE(orders.pending_exit);
    EXPECT_EQ(orders.pending_exit->order_id, kRunStartMs + 1);
    // The cancelled event carries the entry's number, and the exit got the one after it. The
    // refused Enter in between left no gap.
    EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{cancelled(kRunStartMs, CancelReason::SignalInvalidated)}));

    // Without a start time the run starts numbering at the wall clock's ms.
    const auto before_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    OrderManagerSettings unset = settings();
    // Zero stands for "not set" and makes the manager take its start from the wall clock.
    unset.first_order_id = 0;
    // The clock was read before the manager was built, so its start can be equal or later but not
    // earlier.
    EXPECT_GE(OrderManager(nullptr, nullptr, unset).next_order_id, before_ms);

    EXPECT_EQ(order_cloid(1).to_string(), "0x01000000000000000000000000000000");
    // 258 is 0x0102, so the bytes come out as 02 01.
    EXPECT_EQ(order_cloid(258).to_string(), "0x02010000000000000000000000000000");
    // Little-endian: the run-start number's low byte comes first.
    EXPECT_EQ(order_cloid(kRunStartMs).to_string().substr(0, 4), fmt::format("0x{:02x}", kRunStartMs & 0xff));
    // Skips "0x" and the 16 digits of the 8-byte number. The other 8 bytes of the id stay zero.
    EXPECT_EQ(order_cloid(kRunStartMs).to_string().substr(18), std::string(16, '0'));
}

TEST_F(OrderManagerTest, TargetsAreBroughtToTheSizeStep) {
    struct Case {
        double size;
        double target;
    };
    // Sizes go to the nearest 0.001, with halves rounded up: 0.0125 gives 0.013 and 0.0005 gives
    // 0.001, while 0.0004 falls to 0. The sign is dropped, so -0.0125 also gives 0.013.
    const Case cases[] = {{0.012345, 0.012}, {0.0125, 0.013}, {0.0005, 0.001}, {0.0004, 0.0}, {-0.0125, 0.013}};
    for (const auto& c : cases) {
        // Each row needs a fresh manager, because a pending entry would make it refuse the next
        // Enter.
        OrderManager m{nullptr, nullptr, settings()};
        m.handle(enter(c.size), T0);
        ASSERT_TRUE(m.pending_entry);
        EXPECT_DOUBLE_EQ(m.pending_entry->size, c.target) << c.size;
    }
}

TEST_F(OrderManagerTest, FillsAccumulateUntilTheTargetWithinTolerance) {
    orders.handle(enter(0.01), T0);
    // 0.004 of 0.01 leaves the entry open, so no event may be queued yet.
    orders.process_entry_fill(T0 + 10, 100.0, 0.004);
    EXPECT_TRUE(orders.events().empty());
    orders.process_entry_fill(T0 + 20, 101.0, 0.006);
    EXPECT_FALSE(orders.pending_entry);
    auto events = orders.take_events();
    ASSERT_EQ(events.size(), 1u);
    const auto* filled = events[0].entry_filled();
    ASSERT_NE(filled, nullptr);
    // The price is the size-weighted average: (100 × 0.004 + 101 × 0.006) / 0.01 = 100.6.
    EXPECT_NEAR(filled->fill_price, 100.6, 1e-9);
    EXPECT_NEAR(filled->fill_size, 0.01, 1e-12);
    // The event bears the time of the fill that completed the target, not of the first one.
    EXPECT_EQ(filled->timestamp, T0 + 20);
    EXPECT_EQ(filled->direction, Direction::Long);
    const auto messages = logs.messages();
    // The completing fill is logged as a partial too, hence two messages for two fills.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "partial entry fill accumulated"), 2);

    struct Case {
        double total;
        bool complete;
    };
    // Being short by 0.000005 counts as complete and by 0.00002 does not, so the tolerance lies
    // between them. Filling more than the target completes the exit as well.
    const Case cases[] = {{0.01 - 0.000005, true}, {0.01 - 0.00002, false}, {0.02, true}};
    for (const auto& c : cases) {
        OrderManager m{nullptr, nullptr, settings()};
        m.handle(exit_intent(0.01), T0);
        m.process_exit_fill(T0 + 1, 100.0, c.total);
        EXPECT_EQ(!m.pending_exit, c.complete) << c.total;
    }

    // Fills with no slot change nothing.
    orders.process_entry_fill(T0, 1.0, 1.0);
    // A late or foreign fill must not create an event, since there is no order number to report it
    // under.
    orders.process_exit_fill(T0, 1.0, 1.0);
    EXPECT_TRUE(orders.events().empty());
    EXPECT_TRUE(logs.contains("ignoring orphan exit fill — no pending exit to match"));
}

// One scripted entry life: the steps run in order on a fresh manager, each at its time of the
// tick clock (the manager's stamps are taken on it).
struct Step {
    // Tick runs the timeout logic. The other kinds imitate what the exchange or the submission
    // code would tell the manager.
    enum Kind { Submitted, AnsweredFilled, Fill, ExchangeCancel, ConfirmCancel, Tick } kind;
    std::int64_t at_us;  // relative to T0; may be negative (a clock set back)
    // Used by Fill and AnsweredFilled and ignored by the other kinds.
    double size = 0.0;
};

struct TimeoutCase {
    const char* name;
    std::vector<Step> steps;
    // Compared as a whole, so the order, number, price and timestamp of the events all count.
    std::vector<OrderEvent> expected;
    bool entry_left;
    // True when the manager has asked for a cancel on the exchange. The request stays set after
    // the entry is gone, as the confirmed cancel shows.
    bool cancel_requested;
};

TEST_F(OrderManagerTest, EntryTimeouts) {
    // The sum is made in signed arithmetic so that a negative offset lands before T0.
    const auto at = [](std::int64_t rel) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(T0) + rel); };
    const std::uint64_t id = kRunStartMs;
    const auto filled = [&](double price, double size, std::int64_t rel) {
        return OrderEvent{OrderEvent::EntryFilled{id, price, size, at(rel), Direction::Long}};
    };
    // Several limits are pinned, often one microsecond below and then exactly at the limit: 2 s
    // without a new fill, 30 s of waiting for an entry, 3 s after a cancel notice from the
    // exchange, and 10 s after the manager's own cancel request. An unsubmitted entry is dropped
    // locally at 30 s, while a submitted one has to be cancelled on the exchange first. A partial
    // fill always ends as a fill of the size seen, not as a cancel.
    const TimeoutCase cases[] = {
        {"partial fill then 2 s of silence", {{Step::Fill, 500'000, 0.004}, {Step::Tick, 2'499'999}, {Step::Tick, 2'500'000}},
         {filled(100.0, 0.004, 2'500'000)}, false, false},
        {"unsubmitted entry reaching 30 s", {{Step::Tick, 29'999'999}, {Step::Tick, 30'000'000}},
         {cancelled(id, CancelReason::EntryTimeout)}, false, false},
        {"submitted entry reaching 30 s asks for a cancel", {{Step::Submitted, 0}, {Step::Tick, 30'000'000}}, {}, true, true},
        {"exchange cancel, racing fill, 3 s", {{Step::ExchangeCancel, 1'000'000}, {Step::Fill, 2'000'000, 0.004}, {Step::Tick, 4'000'000}},
         {filled(100.0, 0.004, 4'000'000)}, false, false},
        {"exchange cancel without fills", {{Step::ExchangeCancel, 1'000'000}, {Step::Tick, 3'999'999}, {Step::Tick, 4'000'000}},
         {cancelled(id, CancelReason::EntryTimeout)}, false, false},
        {"own cancel confirmed", {{Step::Submitted, 0}, {Step::Tick, 30'000'000}, {Step::ConfirmCancel, 30'100'000}},
         {cancelled(id, CancelReason::EntryTimeout)}, false, true},
        {"own cancel unconfirmed with partial fill", {{Step::Submitted, 0}, {Step::Tick, 30'000'000}, {Step::Fill, 31'000'000, 0.002}, {Step::Tick, 39'999'999}, {Step::Tick, 40'000'000}},
         {filled(100.0, 0.002, 40'000'000)}, false, true},
        {"own cancel unconfirmed without fills keeps waiting", {{Step::Submitted, 0}, {Step::Tick, 30'000'000}, {Step::Tick, 90'000'000}}, {}, true, true},
        // An entry answered "filled" is never freed by the cancel of its rest while its fills are
        // unseen: the answer is the exchange's word, and once the frames have stayed away for the
        // grace the entry fills at the answered size, never at the frames' smaller one.
        {"answered fill unseen, rest cancelled", {{Step::AnsweredFilled, 0, 0.006}, {Step::ExchangeCancel, 1'000'000}, {Step::Tick, 1'999'999}, {Step::Tick, 2'000'000}},
         {filled(100.0, 0.006, 2'000'000)}, false, false},
        {"answered fill partly seen", {{Step::AnsweredFilled, 0, 0.006}, {Step::Fill, 500'000, 0.002}, {Step::Tick, 2'499'999}, {Step::Tick, 2'500'000}},
         {filled(100.0, 0.006, 2'500'000)}, false, false},
        {"answered fill seen, rest cancelled", {{Step::AnsweredFilled, 0, 0.006}, {Step::Fill, 500'000, 0.006}, {Step::ExchangeCancel, 1'000'000}, {Step::Tick, 4'000'000}},
         {filled(100.0, 0.006, 4'000'000)}, false, false},
        // A stamp later than the tick (a clock set back) is no time passed, not a wrapped span.
        {"fill stamped after the tick", {{Step::Fill, 5'000'000, 0.004}, {Step::Tick, 1'000'000}}, {}, true, false},
        {"cancel notice stamped after the tick", {{Step::ExchangeCancel, 5'000'000}, {Step::Tick, 1'000'000}}, {}, true, false},
        {"tick before acceptance", {{Step::Tick, -1'000'000}}, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderManager m{nullptr, nullptr, settings()};
        m.tick_time = T0;
        m.handle(enter(0.01), T0);
        for (const auto& s : c.steps) {
            // Moved before the step runs, because the manager stamps what it does from tick_time
            // and not just from the argument.
            m.tick_time = at(s.at_us);
            switch (s.kind) {
                case Step::Submitted: m.pending_entry->submitted = true; break;
                case Step::AnsweredFilled:
                    m.pending_entry->submitted = true;
                    // Imitates a submission reply that reports a fill of this size at 100 before
                    // any fill has been seen.
                    m.pending_entry->answered = AnsweredFill{s.size, 100.0};
                    break;
                case Step::Fill: m.process_entry_fill(at(s.at_us), 100.0, s.size); break;
                case Step::ExchangeCancel: m.mark_entry_exchange_cancelled(at(s.at_us)); break;
                case Step::ConfirmCancel: m.confirm_entry_cancel(at(s.at_us)); break;
                case Step::Tick: m.on_tick(at(s.at_us)); break;
            }
        }
        EXPECT_EQ(m.take_events(), c.expected);
        EXPECT_EQ(m.pending_entry.has_value(), c.entry_left);
        EXPECT_EQ(m.pending_cancel.has_value(), c.cancel_requested);
        // The request names the entry by the client order id made from its number, which is what a
        // cancel on the exchange needs.
        if (c.cancel_requested) EXPECT_EQ(*m.pending_cancel, order_cloid(id));
        // What the fills left unsettled is asked of the exchange.
        if (m.pending_entry && m.pending_entry->answered) EXPECT_TRUE(m.entry_needs_verification(m.tick_time));
    }
}

TEST_F(OrderManagerTest, ExitTimeoutsAndGhostCloses) {
    struct Case {
        const char* name;
        bool submitted;
        // Both are offsets from T0, and the last row puts the fill after the tick.
        std::int64_t fill_at, tick_at;  // relative to T0
        bool finalized;
    };
    // A partly filled exit is closed 3 s after its last fill, with the limit itself included, but
    // only if it was submitted. A fill stamped later than the tick counts as no time passed;
    // unsigned subtraction would otherwise give a huge span and close it.
    const Case cases[] = {
        {"partial fill then 3 s", true, 0, 3'000'000, true},
        {"partial fill then 2.9 s", true, 0, 2'999'999, false},
        {"not submitted", false, 0, 3'000'000, false},
        {"fill stamped after the tick", true, 4'000'000, 1'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderManager m{nullptr, nullptr, settings()};
        m.tick_time = T0;
        m.handle(exit_intent(0.01), T0);
        m.pending_exit->submitted = c.submitted;
        m.tick_time = T0 + c.fill_at;
        m.process_exit_fill(T0 + c.fill_at, 200.0, 0.004);
        m.on_tick(T0 + c.tick_at);
        EXPECT_EQ(!m.pending_exit, c.finalized);
        if (c.finalized)
            EXPECT_EQ(m.take_events(), (std::vector<OrderEvent>{OrderEvent{
                                           OrderEvent::ExitFilled{kRunStartMs, 200.0, 0.004, T0 + c.tick_at}}}));
    }

    // The position checks: a submitted aggressive exit waits 10 s; a stop trigger rests without
    // fills by design and is never checked; an exchange acceptance time after the tick is no time
    // passed.
    orders.tick_time = T0;
    orders.handle(exit_intent(0.01), T0);
    orders.pending_exit->submitted = true;
    EXPECT_FALSE(orders.exit_needs_verification(T0 + 9'999'999));
    EXPECT_TRUE(orders.exit_needs_verification(T0 + 10'000'000));
    // One microsecond before acceptance. The difference must not wrap round to a huge age.
    EXPECT_FALSE(orders.exit_needs_verification(T0 - 1));
    // Replaces the aggressive exit without queuing an event and takes the next number, which is
    // why the events below start at kRunStartMs + 1.
    orders.handle(exit_intent(0.01, ExitMethod::stop_market(95.5)), T0);
    orders.pending_exit->submitted = true;
    EXPECT_FALSE(orders.exit_needs_verification(T0 + 29'999'999));
    EXPECT_FALSE(orders.exit_needs_verification(T0 + 30'000'000));

    // Closes the exit without any fill to go by. The event takes the target size and, for a stop,
    // the trigger price of 95.5.
    orders.force_exit_as_closed(T0 + 5);
    orders.handle(exit_intent(0.02), T0);
    // An aggressive exit has no trigger to fall back on, so with no fills its price is reported as
    // 0.0.
    orders.force_exit_as_closed(T0 + 6);
    EXPECT_EQ(orders.take_events(),
              (std::vector<OrderEvent>{OrderEvent{OrderEvent::ExitFilled{kRunStartMs + 1, 95.5, 0.01, T0 + 5}},
                                       OrderEvent{OrderEvent::ExitFilled{kRunStartMs + 2, 0.0, 0.02, T0 + 6}}}));
    orders.handle(exit_intent(0.02), T0);
    // A refused exit ends as a cancel with its own reason, not as a fill, so the position is not
    // taken for closed.
    orders.clear_rejected_exit();
    EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{cancelled(kRunStartMs + 3, CancelReason::ExchangeReject)}));
}

TEST_F(OrderManagerTest, CancelPendingAndBracketRequests) {
    // With nothing pending this is a no-op and must not queue an event.
    orders.handle(OrderIntent{OrderIntent::CancelPending{}}, T0);
    EXPECT_TRUE(orders.events().empty());
    orders.handle(enter(0.01), T0);
    orders.handle(OrderIntent{OrderIntent::CancelPending{}}, T0);
    EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{cancelled(kRunStartMs, CancelReason::SignalInvalidated)}));
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{99.0}}, T0);
    // The slot holds one price, so this replaces the 99.0 that no drain has picked up yet.
    orders.handle(OrderIntent{OrderIntent::UpdateRestingExit{98.0}}, T0);
    orders.handle(OrderIntent{OrderIntent::PlaceTakeProfit{110.0, 0.01}}, T0);
    orders.handle(OrderIntent{OrderIntent::UpdateTakeProfit{111.0}}, T0);
    EXPECT_EQ(orders.pending_stop_price, 98.0);
    ASSERT_TRUE(orders.pending_take_profit);
    // The placement and the reprice have separate slots: 111.0 waits beside the request for 110.0
    // and does not alter it.
    EXPECT_EQ(orders.pending_take_profit->price, 110.0);
    EXPECT_EQ(orders.pending_take_profit_price, 111.0);
    // Bracket requests use no order number.
    orders.handle(enter(0.01), T0);
    EXPECT_EQ(orders.pending_entry->order_id, kRunStartMs + 1);
}

TEST_F(OrderManagerTest, AFinalizedEntryWithoutAPriceIsCancelled) {
    orders.handle(enter(0.01), T0);
    // A NaN size gives no usable average price, and a comparison with it is false, so it has to be
    // caught before an EntryFilled is built from it.
    orders.pending_entry->filled_size = std::numeric_limits<double>::quiet_NaN();
    orders.finalize_timed_out_entry(T0);
    // The entry ends as a timeout cancel, so a position is never opened at a price that is not a
    // number.
    EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{cancelled(kRunStartMs, CancelReason::EntryTimeout)}));
    orders.finalize_timed_out_entry(T0);  // nothing pending: nothing happens
    EXPECT_TRUE(orders.events().empty());
}

}  // namespace
