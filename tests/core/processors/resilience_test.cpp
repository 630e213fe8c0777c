#include "core/processors/resilience.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvane::events::BookEvent;
using kelvane::events::ExternalEvent;
using kelvane::processors::ResilienceProcessor;
using quandrel::hypercore::types::Side;

ExternalEvent::Trade trade(Side side, double size) {
    ExternalEvent::Trade t;
    t.timestamp = 1'000'000;
    t.price = 100.0;
    t.size = size;
    t.side = side;
    return t;
}

// A book with one level a side; a size below 0 leaves that side empty.
BookEvent top(double bid_size, double ask_size) {
    BookEvent b;
    if (bid_size >= 0.0) b.bids.push_back({100.0, bid_size, 1});
    if (ask_size >= 0.0) b.asks.push_back({101.0, ask_size, 1});
    return b;
}

// One measurement: a book before the trade, the trade, then books until the expected completion.
struct Case {
    std::string name;
    BookEvent before;
    Side side;
    double size;
    std::vector<BookEvent> after;
    bool starts;
    std::size_t completes_at;  // 1-based index into `after` (0: never)
    double ratio;
};

TEST(ResilienceProcessor, Measurements) {
    const std::vector<BookEvent> never_refills(50, top(5.0, 1.0));
    const Case cases[] = {
        {"buy refills the ask in three books", top(5.0, 2.0), Side::B, 0.05,
         {top(5.0, 1.0), top(5.0, 1.2), top(5.0, 1.7)}, true, 3, 0.85},
        {"sell refills the bid in two books", top(2.0, 5.0), Side::A, 1.0, {top(0.5, 5.0), top(1.6, 0.1)}, true, 2,
         0.8},
        {"below the least size", top(5.0, 2.0), Side::B, 0.049, {top(5.0, 1.0)}, false, 0, 0.0},
        {"no book seen yet", BookEvent{}, Side::B, 1.0, {top(5.0, 1.0)}, false, 0, 0.0},
        {"consumed side of size 0", top(5.0, 0.0), Side::B, 1.0, {top(5.0, 1.0)}, false, 0, 0.0},
        {"an overshoot counts as 1.5", top(5.0, 2.0), Side::B, 1.0, {top(5.0, 0.4), top(5.0, 3.2)}, true, 2, 1.5},
        {"never refills: 50 books, the best ratio seen", top(5.0, 2.0), Side::B, 1.0, never_refills, true, 50, 0.5},
        // The ask side missing from a book keeps its previous best size (the 2.0 before the trade).
        {"empty ask side", top(5.0, 2.0), Side::B, 1.0, {top(5.0, -1.0)}, true, 1, 1.0},
    };
    for (const auto& c : cases) {
        ResilienceProcessor r;
        r.on_book(c.before);
        r.on_trade(trade(c.side, c.size));
        EXPECT_EQ(r.measuring(), c.starts) << c.name;
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            r.on_book(c.after[i]);
            const bool done = c.completes_at != 0 && i + 1 >= c.completes_at;
            EXPECT_EQ(r.measuring(), c.starts && !done) << c.name << ", book " << i + 1;
        }
        if (c.completes_at == 0) {
            EXPECT_EQ(r.outputs().resilience_speed, 20.0) << c.name;
            EXPECT_EQ(r.outputs().resilience_ratio, 0.5) << c.name;
        } else {
            // The first completed measurement: the EMA starts at the number of books, z-score 0.
            EXPECT_EQ(r.outputs().resilience_speed, static_cast<double>(c.completes_at)) << c.name;
            EXPECT_NEAR(r.outputs().resilience_ratio, c.ratio, 1e-12) << c.name;
        }
        EXPECT_EQ(r.outputs().resilience_zscore, 0.0) << c.name;
    }
}

// A measurement in progress is not restarted by later trades: the refill is measured against the
// size before the first trade (2.0), not the depleted 1.0.
TEST(ResilienceProcessor, LaterTradesDoNotRestart) {
    ResilienceProcessor r;
    r.on_book(top(5.0, 2.0));
    r.on_trade(trade(Side::B, 1.0));
    r.on_book(top(5.0, 1.0));
    r.on_trade(trade(Side::B, 1.0));
    r.on_trade(trade(Side::A, 3.0));
    r.on_book(top(5.0, 1.2));
    EXPECT_TRUE(r.measuring());  // 1.2 / 2.0 = 0.6
    r.on_book(top(5.0, 1.7));
    EXPECT_FALSE(r.measuring());
    EXPECT_EQ(r.outputs().resilience_speed, 3.0);
    EXPECT_NEAR(r.outputs().resilience_ratio, 0.85, 1e-12);
}

// Successive depletions: the speed is an EMA (span 30) of the books each refill took, and its
// z-score (span 100) moves once the speeds differ.
TEST(ResilienceProcessor, SpeedAcrossDepletions) {
    ResilienceProcessor r;
    const auto deplete = [&r](std::size_t books_to_refill) {
        r.on_book(top(5.0, 2.0));
        r.on_trade(trade(Side::B, 0.5));
        for (std::size_t i = 1; i < books_to_refill; ++i) r.on_book(top(5.0, 0.5));
        r.on_book(top(5.0, 1.9));
        EXPECT_FALSE(r.measuring());
    };
    deplete(3);
    EXPECT_EQ(r.outputs().resilience_speed, 3.0);
    deplete(3);
    EXPECT_EQ(r.outputs().resilience_speed, 3.0);
    EXPECT_EQ(r.outputs().resilience_zscore, 0.0);
    deplete(34);
    const double alpha = 2.0 / 31.0;
    const double speed = 3.0 + alpha * 31.0;  // 5.0
    EXPECT_NEAR(r.outputs().resilience_speed, speed, 1e-12);
    EXPECT_NEAR(r.outputs().resilience_ratio, 0.95, 1e-12);
    // One step away from a constant series: z = sqrt((1 - a) / a), a = 2/101.
    const double a = 2.0 / 101.0;
    EXPECT_NEAR(r.outputs().resilience_zscore, std::sqrt((1.0 - a) / a), 1e-9);
}

}  // namespace
