// Once warmed up, the price and volatility processors allocate nothing per trade or per tick.
#include "core/processors/amro.hpp"
#include "core/processors/bipower.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/volatility.hpp"
#include "core/processors/vwap.hpp"
#include "tests/core/processors/price_tape.hpp"
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvane::processors;

// Replays one synthetic tape through five processors in two halves and compares the allocation
// counter around the second half only. Both halves go through the same lambda, so processor state
// and the tick clock carry over from warm-up into the measured part.
TEST(PriceProcessors, NoAllocationPerTradeAfterWarmUp) {
    constexpr std::uint64_t kStart = 1'797'501'600'000'000;  // 2026-12-17 10:00:00 UTC
    const auto tape = kelvane::testing::price_tape(40'000, kStart);
    VolatilityProcessor volatility;
    BipowerProcessor bipower;
    AmroProcessor amro;
    VwapProcessor vwap;
    std::uint64_t next_tick = kStart;
    FlowImbalanceProcessor flow;

    auto run = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const auto& t = tape[i];
            // Catches up on every 100 ms tick due by this trade: with next_tick at kStart, a trade
            // 250 ms later runs the ticks at 0, 100 and 200 ms and leaves 300 ms pending.
            while (next_tick <= t.timestamp) {
                vwap.on_tick(next_tick);
                next_tick += 100'000;
            }
            volatility.on_trade(t);
            flow.on_trade(t);
            bipower.on_trade(t);
            // Comes after volatility and flow so that their outputs already include this trade.
            amro.on_trade(t, volatility.outputs(), flow.outputs());
            vwap.on_trade(t);
        }
    };
    run(0, 20'000);
    const auto before = kelvane::testing::allocation_count();
    run(20'000, tape.size());
    EXPECT_EQ(kelvane::testing::allocation_count() - before, 0u);

    // Shows the processors did real work, since skipped trades would also allocate nothing.
    EXPECT_EQ(volatility.trade_count(), tape.size());
    EXPECT_GT(volatility.outputs().vol_1h, 0.0);
    EXPECT_GT(bipower.outputs().bipower_continuous_vol, 0.0);
    EXPECT_GT(vwap.outputs().vwap_anchored, 0.0);
}

}  // namespace
