/*
 * Pins the text and the comparison rules of the order intents and their parts: exit reasons, exit
 * methods, signal snapshots and sizing parameters. A table pairs each value with the exact string
 * debug_text must give, and nested values repeat the text of their parts, so a change to one part
 * shows up in each row that contains it. The fmt formatters are then held to the same strings. The
 * last test covers equality and the accessors that tell which variant an intent holds.
 */
#include "core/orders/intents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kelvane::delta::Direction;
using kelvane::engine::setups::Confidence;
using kelvane::engine::setups::SetupPattern;
using kelvane::orders::EntryOrderType;
using kelvane::orders::ExitMethod;
using kelvane::orders::ExitReason;
using kelvane::orders::OrderIntent;
using kelvane::strategy::PositionParams;
using kelvane::strategy::SignalSnapshot;

// The sizing of a 100 USDC account at 40x with the default fees, entry at 100 with a 25 bps stop.
PositionParams sample_params() {
    // The fields agree with each other, so change them together. 30 units at 100 make a notional
    // of 3000, which is 30 times the 100 USDC account. The stop costs 3000 × 25 / 10000 = 7.5, and
    // with both taker fees the loss is 7.5 + 1.296 + 1.296 = 10.092. Breakeven is 2.592 / 3000 =
    // 8.64 bps.
    return PositionParams{.notional = 3000.0,
                          .size_btc = 30.0,
                          .leverage_used = 30.0,
                          .stop_distance_bps = 25.0,
                          .entry_fee = 1.296,
                          .exit_fee_taker = 1.296,
                          .exit_fee_maker = 0.45,
                          .stop_loss_amount = 7.5,
                          .total_loss_on_stop = 10.092,
                          .breakeven_bps = 8.64};
}

TEST(OrderIntents, DebugTexts) {
    // The value is wrapped in a function because the rows hold unrelated types. Each lambda picks
    // its own overload of debug_text and the table needs just the string.
    struct Case {
        const char* name;
        std::function<std::string()> render;
        const char* text;
    };
    // Rules shown by the rows: a variant without fields prints its bare name, a whole number keeps
    // its ".0", and an optional field prints as Some(...) or None.
    const Case cases[] = {
        {"stop loss prints its name", [] { return debug_text(ExitReason::stop_loss()); }, "StopLoss"},
        {"trailing stop", [] { return debug_text(ExitReason::trailing_stop_hit(12.5)); },
         "TrailingStopHit { favorable_bps: 12.5 }"},
        {"signal deterioration", [] { return debug_text(ExitReason::signal_deterioration(3.0, -0.6)); },
         "SignalDeterioration { favorable_bps: 3.0, velocity: -0.6 }"},
        {"take profit", [] { return debug_text(ExitReason::take_profit(40.0)); }, "TakeProfit { favorable_bps: 40.0 }"},
        {"aggressive prints its name", [] { return debug_text(ExitMethod::aggressive()); }, "Aggressive"},
        {"stop market", [] { return debug_text(ExitMethod::stop_market(95.0)); },
         "StopMarket { trigger_price: 95.0 }"},
        {"entry order type", [] { return std::string(debug_text(EntryOrderType::MarketIoc)); }, "MarketIoc"},
        {"cancel pending prints its name", [] { return debug_text(OrderIntent{OrderIntent::CancelPending{}}); },
         "CancelPending"},
        {"exit nests reason and method",
         [] {
             // Checks that an Exit prints its reason and method through their own debug texts, one
             // with a field and one without.
             return debug_text(OrderIntent{OrderIntent::Exit{ExitReason::trailing_stop_hit(12.5),
                                                             ExitMethod::aggressive(), 0.01}});
         },
         "Exit { reason: TrailingStopHit { favorable_bps: 12.5 }, method: Aggressive, size_btc: 0.01 }"},
        {"exit by stop trigger",
         [] {
             return debug_text(
                 OrderIntent{OrderIntent::Exit{ExitReason::stop_loss(), ExitMethod::stop_market(95.0), 2.0}});
         },
         "Exit { reason: StopLoss, method: StopMarket { trigger_price: 95.0 }, size_btc: 2.0 }"},
        {"update resting exit", [] { return debug_text(OrderIntent{OrderIntent::UpdateRestingExit{99.75}}); },
         "UpdateRestingExit { new_price: 99.75 }"},
        {"place take profit", [] { return debug_text(OrderIntent{OrderIntent::PlaceTakeProfit{101.2, 0.5}}); },
         "PlaceTakeProfit { price: 101.2, size_btc: 0.5 }"},
        {"update take profit", [] { return debug_text(OrderIntent{OrderIntent::UpdateTakeProfit{101.0}}); },
         "UpdateTakeProfit { new_price: 101.0 }"},
        {"adopted position's snapshot has no setup", [] { return debug_text(SignalSnapshot{Direction::Flat}); },
         "SignalSnapshot { direction: Flat, pattern: None, confidence: None }"},
        {"snapshot of a setup",
         [] {
             // Counterpart of the flat snapshot above: with a setup present, pattern and
             // confidence are wrapped in Some.
             return debug_text(SignalSnapshot{Direction::Short, SetupPattern::CdmDivergenceReversal, Confidence::Medium});
         },
         "SignalSnapshot { direction: Short, pattern: Some(CdmDivergenceReversal), confidence: Some(Medium) }"},
        {"position params print every field", [] { return debug_text(sample_params()); },
         "PositionParams { notional: 3000.0, size_btc: 30.0, leverage_used: 30.0, stop_distance_bps: 25.0, "
         "entry_fee: 1.296, exit_fee_taker: 1.296, exit_fee_maker: 0.45, stop_loss_amount: 7.5, "
         "total_loss_on_stop: 10.092, breakeven_bps: 8.64 }"},
        {"enter nests params and snapshot",
         [] {
             // Filled by position, so the order of the values has to follow the declaration of
             // Enter: direction, price, size, stop, parameters, snapshot, order type.
             return debug_text(OrderIntent{OrderIntent::Enter{
                 Direction::Long, 100.0, 30.0, 99.75, sample_params(),
                 SignalSnapshot{Direction::Long, SetupPattern::SweepReversal, Confidence::Standard},
                 EntryOrderType::MarketIoc}});
         },
         "Enter { direction: Long, price: 100.0, size: 30.0, stop_price: 99.75, params: PositionParams { "
         "notional: 3000.0, size_btc: 30.0, leverage_used: 30.0, stop_distance_bps: 25.0, entry_fee: 1.296, "
         "exit_fee_taker: 1.296, exit_fee_maker: 0.45, stop_loss_amount: 7.5, total_loss_on_stop: 10.092, "
         "breakeven_bps: 8.64 }, signal_snapshot: SignalSnapshot { direction: Long, pattern: Some(SweepReversal), "
         "confidence: Some(Standard) }, order_type: MarketIoc }"},
    };
    // The loop does not stop at a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.render(), c.text) << c.name;
}

TEST(OrderIntents, LogFieldsPrintTheDebugText) {
    // Goes through the fmt formatter rather than debug_text. The expected text is the one in the
    // table, so log lines and debug output cannot drift apart.
    EXPECT_EQ(fmt::format("{}", ExitReason::signal_deterioration(3.0, -0.6)),
              "SignalDeterioration { favorable_bps: 3.0, velocity: -0.6 }");
    EXPECT_EQ(fmt::format("{}", ExitMethod::stop_market(95.0)), "StopMarket { trigger_price: 95.0 }");
    EXPECT_EQ(fmt::format("{}", SignalSnapshot{Direction::Flat}),
              "SignalSnapshot { direction: Flat, pattern: None, confidence: None }");
}

TEST(OrderIntents, ReasonsCompareByVariantAndFields) {
    EXPECT_TRUE(ExitReason::stop_loss().is<ExitReason::StopLoss>());
    EXPECT_EQ(ExitReason::trailing_stop_hit(12.5), ExitReason::trailing_stop_hit(12.5));
    // Both reasons carry 12.5, so only the variant tells them apart. A comparison of the numbers
    // alone would call them equal.
    EXPECT_NE(ExitReason::trailing_stop_hit(12.5), ExitReason::take_profit(12.5));
    // The reverse case: same variant, different trigger, so the field has to be compared as well.
    EXPECT_NE(ExitMethod::stop_market(95.0), ExitMethod::stop_market(95.5));
    const OrderIntent exit{OrderIntent::Exit{ExitReason::stop_loss(), ExitMethod::aggressive(), 0.01}};
    // An accessor returns a pointer to the payload when the variant matches and null otherwise.
    // Callers can thus test and read in one step. The assertion ends the test if the match itself
    // fails.
    ASSERT_NE(exit.exit(), nullptr);
    EXPECT_EQ(exit.enter(), nullptr);
    EXPECT_FALSE(exit.is_cancel_pending());
}

}  // namespace
