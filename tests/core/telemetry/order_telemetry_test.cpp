/*
 * Sends order and trade events through a TelemetrySender in three stages: with no channel, with an
 * open channel, and with one whose receiver has closed. One log capture spans all three, so the
 * empty checks after the first two stages show that the errors read at the end come from the
 * closed channel alone.
 */
#include "core/telemetry/order_telemetry.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvane::telemetry;

TEST(TelemetrySender, SendsDropsOrReportsAClosedChannel) {
    OrderTelemetry entry{.timestamp = 5, .coin = "BTC", .event = "entry_filled", .order_id = 9, .side = "long",
                         .price = 100.5, .size = 0.1, .order_type = "ioc_entry", .fill_price = 100.5, .fill_size = 0.1};
    platform::log::Capture capture;

    TelemetrySender none;
    none.send(entry);
    EXPECT_TRUE(capture.events().empty());

    auto [tx, rx] = platform::rt::unbounded<TelemetryEvent>();
    TelemetrySender live(tx);
    live.send(entry);
    live.send(ClosedTrade{.direction = "long", .coin = "BTC"});
    auto first = rx.try_recv();
    ASSERT_TRUE(first && first->order());
    EXPECT_EQ(*first->order(), entry);
    auto second = rx.try_recv();
    ASSERT_TRUE(second && second->trade());
    EXPECT_EQ(second->trade()->direction, "long");
    EXPECT_TRUE(capture.events().empty());

    rx.close();
    live.send(entry);
    live.send(ClosedTrade{});
    auto events = capture.events();
    // Both failed sends log, so an error is not reported just once per channel.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.level, platform::log::Level::Error);
        EXPECT_EQ(e.target, "kelvane::engine::dispatch");
        EXPECT_EQ(e.message, "telemetry channel closed: channel closed");
    }
    // The first field tells which event was lost: an order gives its own event text, a trade a
    // fixed name.
    EXPECT_EQ(events[0].fields.at(0).value, "entry_filled");
    EXPECT_EQ(events[1].fields.at(0).value, "trade_closed");
}

}  // namespace
