// The book and context processors on exchange messages: the example frames decoded into the
// exchange records and turned into engine events at the edge (decimals to f64, milliseconds to
// microseconds), as the market-data ingestion does.
#include "core/processors/funding_oi.hpp"
#include "core/processors/obi.hpp"
#include "core/processors/resilience.hpp"
#include "exchange/hypercore/types/asset_context.hpp"
#include "exchange/hypercore/types/l2_book.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

namespace json = quandrel::json;
namespace types = quandrel::hypercore::types;
using kelvane::events::BookEvent;
using kelvane::events::ExternalEvent;
using kelvane::events::PriceLevel;

// Side 0 of the record becomes the bids and side 1 the asks, with the levels kept in the order the
// message gives them. The checks on the top of the book rely on that order, since nothing here
// sorts.
BookEvent book_event(const types::L2Book& book) {
    BookEvent out;
    out.timestamp = book.time * 1000;
    for (int side = 0; side < 2; ++side) {
        for (const types::BookLevel& level : book.levels[side]) {
            (side == 0 ? out.bids : out.asks)
                .push_back(PriceLevel{level.px.to_f64(), level.sz.to_f64(), static_cast<std::uint32_t>(level.n)});
        }
    }
    return out;
}

TEST(BookContextFromRecords, ExampleBook) {
    const auto book = json::from_text<types::L2Book>(R"({"coin": "BTC", "levels": [
        [{"px": "98450.50", "sz": "2.5", "n": 3}, {"px": "98449.75", "sz": "1.8", "n": 2},
         {"px": "98449.00", "sz": "0.75", "n": 1}, {"px": "98448.25", "sz": "3.2", "n": 4},
         {"px": "98447.50", "sz": "1.1", "n": 2}],
        [{"px": "98451.00", "sz": "1.5", "n": 2}, {"px": "98451.75", "sz": "2.1", "n": 3},
         {"px": "98452.50", "sz": "0.9", "n": 1}, {"px": "98453.25", "sz": "1.7", "n": 2},
         {"px": "98454.00", "sz": "2.8", "n": 4}]], "time": 1703875200000})");
    ASSERT_TRUE(book.ok());
    const BookEvent event = book_event(*book);
    ASSERT_EQ(event.bids.size(), 5u);
    // The message time 1703875200000 in milliseconds, times 1000.
    EXPECT_EQ(event.timestamp, 1'703'875'200'000'000u);

    kelvane::processors::ObiProcessor obi(100.0);
    obi.on_book(event);
    const auto& o = obi.outputs();
    // (98450.50 + 98451.00) / 2. Both prices and the mid have exact binary forms, so equality can
    // be tested without a tolerance.
    EXPECT_EQ(o.obi_mid, 98450.75);
    // Bid sizes 2.5 + 1.8 + 0.75 + 3.2 + 1.1 give 9.35 and ask sizes 1.5 + 2.1 + 0.9 + 1.7 + 2.8
    // give 9.0.
    EXPECT_NEAR(o.obi_depth_imbalance, (9.35 - 9.0) / 18.35, 1e-12);
    // The order counts sum to 12 on each side, so this imbalance is zero although the size
    // imbalance is not.
    EXPECT_NEAR(o.obi_count_imbalance, (12.0 - 12.0) / 24.0, 1e-12);
    // Best level only: (2.5 - 1.5) / (2.5 + 1.5).
    EXPECT_NEAR(o.obi_top_imbalance, 1.0 / 4.0, 1e-9);
    // Half the top imbalance, 0.125, times the spread of 0.5 lifts the mid by 0.0625 to
    // 98450.8125. The next check expresses the same shift in basis points of the mid.
    EXPECT_NEAR(o.obi_microprice, 0.125 * 0.5 + 98450.75, 1e-9);
    EXPECT_NEAR(o.obi_micro_dev_bps, 0.0625 / 98450.75 * 10'000, 1e-9);

    // A buy of 0.05 against the best ask of 1.5, then the ask back at 1.35 (90 %).
    kelvane::processors::ResilienceProcessor resilience;
    resilience.on_book(event);
    ExternalEvent::Trade trade;
    trade.price = 98451.0;
    trade.size = 0.05;
    trade.side = types::Side::B;
    resilience.on_trade(trade);
    // The refilled book is a copy, so apart from the best ask size it equals the first, timestamp
    // included. 1.35 / 1.5 gives the ratio of 0.9, and this single book after the trade is enough
    // to end the measurement.
    BookEvent refilled = event;
    refilled.asks[0].size = 1.35;
    resilience.on_book(refilled);
    EXPECT_FALSE(resilience.measuring());
    EXPECT_EQ(resilience.outputs().resilience_speed, 1.0);
    EXPECT_NEAR(resilience.outputs().resilience_ratio, 0.9, 1e-12);
}

// The example context's values at the limits of the decimal type: a funding rate of -1e-28 and an
// open interest beyond 2^53 stay finite numbers through the processor.
TEST(BookContextFromRecords, ExampleContext) {
    const auto ctx = json::from_text<types::AssetContext>(R"({"dayNtlVlm": "1234567890.1234567890123456789",
        "prevDayPx": "49000.12345678901234567890123", "markPx": "50000.12345678901234567890123",
        "midPx": "50001.12345678901234567890123",
        "impactPxs": ["50002.12345678901234567890123", "50003.12345678901234567890123"],
        "dayBaseVlm": "12345.12345678901234567890123", "funding": "-0.0000000000000000000000000001",
        "openInterest": "9007199254740993.01", "oraclePx": "50004.12345678901234567890123",
        "premium": "0.0000000000000000000000000002"})");
    ASSERT_TRUE(ctx.ok());
    kelvane::processors::FundingOiProcessor funding;
    const std::uint64_t now_us = 1'703'875'200'000'000;
    // Open interest converts from the same record in both calls, so whatever rounding a double
    // needs above 2^53 is identical and the delta can be compared with exactly zero.
    funding.on_context({.timestamp = now_us, .open_interest = ctx->open_interest.to_f64(),
                        .funding = ctx->funding.to_f64()});
    // One second later funding goes from about -1e-28 to 0.0001. The z-score must stay finite over
    // that jump from a nearly zero first value.
    funding.on_context({.timestamp = now_us + 1'000'000, .open_interest = ctx->open_interest.to_f64(),
                        .funding = 0.0001});
    const auto& o = funding.outputs();
    EXPECT_EQ(o.funding_rate, 0.0001);
    EXPECT_EQ(o.funding_oi_delta, 0.0);
    EXPECT_TRUE(std::isfinite(o.funding_zscore));
    EXPECT_EQ(o.funding_oi_regime, kelvane::processors::OiRegime::Neutral);
}

}  // namespace
