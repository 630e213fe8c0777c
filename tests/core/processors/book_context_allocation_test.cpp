// The book, context and sweep processors allocate nothing per event once built.
#include "core/processors/funding_oi.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/resilience.hpp"
#include "core/processors/sweep.hpp"
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kelvane::events::BookEvent;
using kelvane::events::ExternalEvent;
using kelvane::testing::allocation_count;

// The books and the processors are built and filled before the counter is read, so the measured
// loop holds the per-event calls alone.
TEST(BookContextProcessors, NoAllocationPerEvent) {
    std::vector<BookEvent> books(2);
    for (int i = 0; i < 20; ++i) {
        books[0].bids.push_back({99.5 - i, 1.0 + i, 2});
        books[0].asks.push_back({100.5 + i, 2.0, 3});
        books[1].bids.push_back({99.0 - i, 0.3, 1});
        books[1].asks.push_back({100.0 + i, 1.0 + i, 4});
    }
    kelvane::processors::ObiProcessor obi(100.0);
    kelvane::processors::ResilienceProcessor resilience;
    kelvane::processors::FundingOiProcessor funding;
    kelvane::processors::SweepProcessor sweep;
    kelvane::processors::VolatilityOutputs volatility;

    const std::uint64_t before = allocation_count();
    for (int i = 0; i < 3000; ++i) {
        // The two books differ in best prices, with a mid of 100.0 against 99.5, so each update
        // after the first sees both sides moved.
        const BookEvent& book = books[i % 2];
        obi.on_book(book);
        resilience.on_book(book);
        ExternalEvent::Trade trade;
        // Prices stay within 98.6 and 101.6. The unequal cycles of 17 and 29 steps keep the
        // sequence from soon repeating.
        trade.price = 100.0 + (i % 17) * 0.1 - (i % 29) * 0.05;
        trade.size = (i % 50 == 0) ? 3.0 : 0.07;
        funding.record_price(trade.price);
        resilience.on_trade(trade);
        sweep.on_trade(trade, funding.outputs(), volatility);
        if (i % 10 == 0) {
            // Runs at i = 0, 10, 20 and so on, with timestamps 1 s, 11 s, 21 s: strictly rising
            // and never zero. Funding passes through -0.0001, 0 and 0.0001.
            funding.on_context({.timestamp = 1'000'000u * static_cast<std::uint64_t>(i + 1),
                                .open_interest = 1000.0 + (i % 7),
                                .funding = 0.0001 * ((i % 3) - 1)});
        }
    }
    EXPECT_EQ(allocation_count() - before, 0u);
}

}  // namespace
