/*
 * Pins the exact text that doubles, enumerations, order events and engine events give when printed
 * for debugging, through the debug text functions and through fmt. Most tests are tables: a row
 * pairs a value with its full expected text, and one loop formats and compares, so a changed field
 * name, field order or space fails a row. The rest covers the timestamp read from external events,
 * the wallet text, which accepts one spelling of an address, and the wire names of intervals. No
 * state passes between tests, so they can run in any order.
 */
#include "core/events/debug_text.hpp"

#include "core/delta/direction.hpp"
#include "core/events/event.hpp"
#include "core/orders/order_event.hpp"
#include "core/windowing/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using kelvane::delta::Direction;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::events::WalletText;
using kelvane::orders::CancelReason;
using kelvane::orders::OrderEvent;

// Whole values keep a ".0", so a double can be told from an integer in the text. Other values get
// the shortest digits that read back as the same double: 0.1 + 0.2 needs 17 of them and must not
// be rounded to 0.3. Comparing text rather than numbers lets the NaN row work and tells -0.0 from
// 0.0, which are equal as doubles.
TEST(DebugText, F64Forms) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {100.5, "100.5"},
        {0.01, "0.01"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-3.0, "-3.0"},
        {123456789.0, "123456789.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1000.0 / 3.0, "333.3333333333333"},
        {1e21, "1e21"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvane::events::debug_f64(c.value), c.text) << c.text;
}

TEST(DebugText, OrderEvents) {
    struct Case {
        OrderEvent event;
        const char* text;
    };
    // The order id 18446744073709551615 is the largest unsigned 64-bit value: a formatter that
    // went through a signed type would print -1. The prices 100.0 and 2.0 keep their ".0" inside a
    // record too.
    const Case cases[] = {
        {{OrderEvent::ExitFilled{7, 100.5, 0.01, 42}},
         "ExitFilled { order_id: 7, fill_price: 100.5, fill_size: 0.01, timestamp: 42 }"},
        {{OrderEvent::EntryFilled{1, 100.0, 2.0, 1'700'000'000'000'000, Direction::Short}},
         "EntryFilled { order_id: 1, fill_price: 100.0, fill_size: 2.0, timestamp: 1700000000000000, "
         "direction: Short }"},
        {{OrderEvent::OrderCancelled{18446744073709551615u, CancelReason::ExchangeReject}},
         "OrderCancelled { order_id: 18446744073709551615, reason: ExchangeReject }"},
        {{OrderEvent::OrderCancelled{3, CancelReason::EntryTimeout}},
         "OrderCancelled { order_id: 3, reason: EntryTimeout }"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.event), c.text);
}

TEST(DebugText, EnumerationsAndDirectionTexts) {
    EXPECT_EQ(debug_text(CancelReason::EntryTimeout), "EntryTimeout");
    EXPECT_EQ(debug_text(CancelReason::SignalInvalidated), "SignalInvalidated");
    EXPECT_EQ(debug_text(CancelReason::ExchangeReject), "ExchangeReject");
    // A direction has two texts, a capitalised one for debugging and a lower-case one. Checking
    // both in the same row keeps either from taking over the other's form.
    struct Case {
        Direction d;
        const char* debug;
        const char* text;
    };
    const Case cases[] = {
        {Direction::Long, "Long", "long"}, {Direction::Short, "Short", "short"}, {Direction::Flat, "Flat", "flat"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kelvane::delta::debug_text(c.d), c.debug);
        EXPECT_EQ(kelvane::delta::text(c.d), c.text);
    }
}

TEST(DebugText, Events) {
    const auto wallet = WalletText::from_text("0x00000000000000000000000000000000000000ab");
    // Must stop the test on failure, because the next line dereferences the wallet.
    ASSERT_TRUE(wallet);
    ExternalEvent::Trade trade{*wallet, 5'000'000, 101.25, 3.0, 9, kelvane::events::Side::A, true};
    struct Case {
        Event event;
        const char* text;
    };
    // Wrapped kinds nest in parentheses: a fill prints as Fill(...), and a book adds two layers,
    // External(Book(BookEvent { ... })). An optional wallet prints as Some("...") or None, and an
    // empty side of the book as []. The funding of -0.0001 stays in plain decimals, without an
    // exponent.
    const Case cases[] = {
        {{Event::Tick{100}}, "Tick { timestamp: 100 }"},
        {{Event::Fill{OrderEvent::ExitFilled{7, 100.5, 0.01, 42}}},
         "Fill(ExitFilled { order_id: 7, fill_price: 100.5, fill_size: 0.01, timestamp: 42 })"},
        {{Event::EquityUpdate{1000.0, 5, -0.5, 0.0, 12.5}},
         "EquityUpdate { equity: 1000.0, timestamp: 5, szi: -0.5, entry_px: 0.0, leverage: 12.5 }"},
        {{ExternalEvent{trade}},
         "External(Trade { wallet: Some(\"0x00000000000000000000000000000000000000ab\"), timestamp: 5000000, "
         "price: 101.25, size: 3.0, tid: 9, side: A, is_liquidation: true })"},
        {{ExternalEvent{ExternalEvent::Trade{std::nullopt, 1, 2.0, 0.5, 3, kelvane::events::Side::B, false}}},
         "External(Trade { wallet: None, timestamp: 1, price: 2.0, size: 0.5, tid: 3, side: B, "
         "is_liquidation: false })"},
        {{ExternalEvent{ExternalEvent::Bbo{7, 99.5, 100.0}}}, "External(Bbo { timestamp: 7, bid: 99.5, ask: 100.0 })"},
        {{ExternalEvent{ExternalEvent::AssetContext{7, 1234.5, -0.0001}}},
         "External(AssetContext { timestamp: 7, open_interest: 1234.5, funding: -0.0001 })"},
        {{ExternalEvent{ExternalEvent::Candle{7, 3.0, kelvane::events::RsiInterval::FifteenMinutes}}},
         "External(Candle { timestamp: 7, close: 3.0, interval: FifteenMinutes })"},
        {{ExternalEvent{kelvane::events::BookEvent{{{1.0, 2.0, 3}}, {}, 4}}},
         "External(Book(BookEvent { bids: [PriceLevel { price: 1.0, size: 2.0, orders: 3 }], asks: [], "
         "timestamp: 4 }))"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.event), c.text);
}

// Log fields format values with fmt: the engine's records give their debug text there.
TEST(DebugText, ThroughFmt) {
    // A type with no fmt formatter would not compile here, so these lines also prove that the
    // formatters exist.
    EXPECT_EQ(fmt::format("{}", Direction::Short), "Short");
    EXPECT_EQ(fmt::format("{}", CancelReason::SignalInvalidated), "SignalInvalidated");
    EXPECT_EQ(fmt::format("{}", kelvane::windowing::WindowKind::Dollar), "Dollar");
    EXPECT_EQ(fmt::format("{}", kelvane::events::RsiInterval::ThirtyMinutes), "ThirtyMinutes");
    EXPECT_EQ(fmt::format("{}", OrderEvent{OrderEvent::OrderCancelled{3, CancelReason::EntryTimeout}}),
              "OrderCancelled { order_id: 3, reason: EntryTimeout }");
    EXPECT_EQ(fmt::format("{}", Event{Event::Tick{9}}), "Tick { timestamp: 9 }");
}

TEST(DebugText, RecordWithoutFieldsIsItsName) {
    std::string out;
    // The record writes into the caller's string. With no field added before finish, no braces may
    // follow the name.
    kelvane::events::DebugRecord(out, "Success").finish();
    EXPECT_EQ(out, "Success");
}

TEST(ExternalEvent, TimestampOfEveryVariant) {
    // The value 11 sits only in the timestamp of each row, at a different place per kind: second
    // in a trade, last in a book. Reading a neighbouring field would give another number and fail.
    const ExternalEvent cases[] = {
        {ExternalEvent::Trade{std::nullopt, 11, 1.0, 1.0, 1, kelvane::events::Side::B, false}},
        {kelvane::events::BookEvent{{}, {}, 11}},
        {ExternalEvent::Bbo{11, 1.0, 2.0}},
        {ExternalEvent::AssetContext{11, 0.0, 0.0}},
        {ExternalEvent::Candle{11, 1.0, kelvane::events::RsiInterval::OneMinute}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.timestamp(), 11u) << debug_text(c);
}

TEST(WalletText, FromAddressAndText) {
    // A default-made address gives no wallet text, so callers have to handle an empty result.
    EXPECT_FALSE(WalletText::from_address(quandrel::eth::Address{}));
    quandrel::eth::Address::Bytes bytes{};
    // Sets the first and the last byte, so a reversed byte order would show. The 0x0F must come
    // out as "0f", with its leading zero.
    bytes[0] = 0xAB;
    bytes[19] = 0x0F;
    const auto w = WalletText::from_address(quandrel::eth::Address{bytes});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->view(), "0xab0000000000000000000000000000000000000f");
    EXPECT_EQ(WalletText::from_text(w->view()), w);
    // Every byte value, in every position of some address.
    for (unsigned first = 0; first < 256; first += 20) {
        std::string want = "0x";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<std::uint8_t>(first + k);
            want += fmt::format("{:02x}", bytes[k]);
        }
        EXPECT_EQ(WalletText::from_address(quandrel::eth::Address{bytes})->view(), want);
    }

    struct Case {
        const char* text;
        bool ok;
    };
    // Beside the upper-case row, the refused texts lack the prefix, have too few digits or hold a
    // letter that is not hexadecimal.
    const Case cases[] = {
        {"0xab0000000000000000000000000000000000000f", true},
        {"0xAB0000000000000000000000000000000000000F", false},  // upper case is not the text form
        {"ab0000000000000000000000000000000000000f", false},
        {"0xab000000000000000000000000000000000000", false},
        {"0xzz0000000000000000000000000000000000000f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WalletText::from_text(c.text).has_value(), c.ok) << c.text;
}

TEST(RsiInterval, WireNames) {
    using kelvane::events::RsiInterval;
    struct Case {
        const char* wire;
        std::optional<RsiInterval> interval;
    };
    // Names are matched with their letter case, so "1M" is not "1m". Well-formed intervals that
    // are not followed, such as "3m" and "1h", give an empty result.
    const Case cases[] = {
        {"1m", RsiInterval::OneMinute},      {"5m", RsiInterval::FiveMinutes}, {"15m", RsiInterval::FifteenMinutes},
        {"30m", RsiInterval::ThirtyMinutes}, {"3m", std::nullopt},             {"1M", std::nullopt},
        {"1h", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvane::events::rsi_interval_from_wire(c.wire), c.interval) << c.wire;
}

}  // namespace
