/*
 * Feeds exchange frames, written as raw JSON, through the decoder and the message converter and
 * checks the engine events that come out. The converter remembers the fills it has taken, and the
 * caller holds the candles still open, so rows of the fill and candle tables build on the rows
 * before them and cannot be reordered. Exchange times arrive in milliseconds and leave in
 * microseconds. The remaining tests turn account states into equity updates, check subscription
 * texts and compare the decimal to double conversion with a reference, bit by bit.
 */
#include "core/ingestion/convert.hpp"

#include "core/ingestion/equity_ws.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

namespace types = quandrel::hypercore::types;
using kelvane::delta::Direction;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::events::RsiInterval;
using kelvane::ingestion::MessageConverter;
using kelvane::ingestion::OpenCandles;
using kelvane::ingestion::RecentTids;
using kelvane::orders::CancelReason;
using kelvane::orders::OrderEvent;

// The engine start given to the converters, in milliseconds. A fill with this very time is
// accepted, one a millisecond earlier is not.
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

// A frame that does not decode is recorded as a failure, and an empty message is returned so the
// caller can go on. ASSERT cannot be used here, since it returns without a value and this function
// has to return one.
types::Incoming decode(const std::string& frame) {
    auto decoded = types::decode_incoming(frame);
    EXPECT_TRUE(decoded.ok()) << frame << ": " << decoded.error().to_string();
    return decoded.ok() ? std::move(decoded).value() : types::Incoming{};
}

// Price and size are fixed at 100.5 and 0.01, and the order id is 42 unless given, which are the
// numbers the expected events below repeat.
std::string fill_json(const std::string& coin, std::uint64_t time, std::uint64_t tid, const std::string& dir,
                      std::uint64_t oid = 42) {
    return R"({"coin":")" + coin + R"(","px":"100.5","sz":"0.01","side":"B","time":)" + std::to_string(time) +
           R"(,"startPosition":"0.0","dir":")" + dir + R"(","closedPnl":"0.0","hash":"0x00","oid":)" +
           std::to_string(oid) + R"(,"crossed":true,"fee":"0.01","tid":)" + std::to_string(tid) +
           R"(,"feeToken":"USDC"})";
}

// Joins the fills with commas into one message, so a test can choose between several fills in one
// message and one message per fill.
std::string fills_message(const std::vector<std::string>& fills) {
    std::string list;
    for (const auto& f : fills) list += (list.empty() ? "" : ",") + f;
    return R"({"channel":"userFills","data":{"isSnapshot":false,"user":"0x0000000000000000000000000000000000000001","fills":[)" +
           list + "]}}";
}

// The receive time now_us matters for messages that carry no time of their own; the asset context
// check is the one that passes it.
std::vector<Event> convert(MessageConverter& converter, OpenCandles& candles, const std::string& frame,
                           std::uint64_t now_us = 0) {
    std::vector<Event> out{Event{Event::Tick{1}}};  // stale content is cleared first
    converter.convert(decode(frame), candles, now_us, out);
    return out;
}

// One engine run's fills, in arrival order: each row is one userFills message of one fill.
TEST(FillConversion, FiltersAndClassifiesInArrivalOrder) {
    enum class Want { Nothing, EntryLong, EntryShort, Exit };
    struct Case {
        const char* name;
        std::string coin;
        std::uint64_t time;
        std::uint64_t tid;
        std::string dir;
        Want want;
    };
    // All rows go through one converter. Tid 7 is taken at the engine start and refused five
    // milliseconds later; tid 5 passes although it is smaller than 7, then is refused when it
    // returns. Tids 1 and 2 first come with fills dropped for their coin or time, so they are
    // still free in the last two rows. "Buy", which neither opens nor flips a position, comes out
    // as an exit.
    const Case cases[] = {
        {"another coin", "ETH", kStartMs, 1, "Open Long", Want::Nothing},
        {"coin differs in letter case", "btc", kStartMs, 3, "Open Long", Want::Nothing},
        {"one millisecond before the engine start", "BTC", kStartMs - 1, 2, "Open Long", Want::Nothing},
        {"exactly at the engine start", "BTC", kStartMs, 7, "Open Long", Want::EntryLong},
        {"replayed duplicate", "BTC", kStartMs + 5, 7, "Open Long", Want::Nothing},
        {"new fill with a smaller tid", "BTC", kStartMs + 6, 5, "Close Long", Want::Exit},
        {"open short", "BTC", kStartMs + 7, 9, "Open Short", Want::EntryShort},
        {"flip to short", "BTC", kStartMs + 8, 10, "Long > Short", Want::EntryShort},
        {"flip to long", "BTC", kStartMs + 9, 11, "Short > Long", Want::EntryLong},
        {"close short", "BTC", kStartMs + 10, 12, "Close Short", Want::Exit},
        {"text shorter than four bytes", "BTC", kStartMs + 11, 13, "Buy", Want::Exit},
        {"smaller tid replayed again", "BTC", kStartMs + 12, 5, "Close Long", Want::Nothing},
        {"tid of the other coin's fill is not taken", "BTC", kStartMs + 13, 1, "Open Long", Want::EntryLong},
        {"tid of the historical fill is not taken", "BTC", kStartMs + 14, 2, "Open Short", Want::EntryShort},
    };
    MessageConverter converter("BTC", kStartMs);
    OpenCandles candles;
    // Set up before the first conversion, so the log lines of the whole run are there for the
    // counts below.
    platform::log::Capture capture;
    for (const auto& c : cases) {
        auto events = convert(converter, candles, fills_message({fill_json(c.coin, c.time, c.tid, c.dir)}));
        if (c.want == Want::Nothing) {
            EXPECT_TRUE(events.empty()) << c.name;
            continue;
        }
        // Stops the test before the index below would read past an empty list.
        ASSERT_EQ(events.size(), 1u) << c.name;
        const auto* fill = events[0].fill();
        ASSERT_NE(fill, nullptr) << c.name;
        if (c.want == Want::Exit) {
            EXPECT_EQ(*fill, (OrderEvent{OrderEvent::ExitFilled{42, 100.5, 0.01, c.time * 1000}})) << c.name;
        } else {
            auto direction = c.want == Want::EntryLong ? Direction::Long : Direction::Short;
            EXPECT_EQ(*fill, (OrderEvent{OrderEvent::EntryFilled{42, 100.5, 0.01, c.time * 1000, direction}}))
                << c.name;
        }
    }
    // The highest tid taken, not the latest: 1 and 2 were accepted after 13 and do not lower it.
    EXPECT_EQ(converter.tids().max_tid(), 13u);

    int flips = 0, entries = 0, exits = 0;
    for (const auto& e : capture.events()) {
        // Lines logged under other targets do not count.
        if (e.target != "kelvane::ingestion::websocket") continue;
        if (e.message == "direction flip fill — treating as entry") {
            // Counted before the fields are compared, so 1 means the first flip, which is the row
            // that turns short.
            ++flips;
            EXPECT_EQ(e.level, platform::log::Level::Warn);
            ASSERT_EQ(e.fields.size(), 4u);
            EXPECT_EQ(e.fields[2].value, flips == 1 ? "Long > Short" : "Short > Long");
            EXPECT_EQ(e.fields[3].name, "direction");
            EXPECT_EQ(e.fields[3].value, flips == 1 ? "Short" : "Long");
        }
        if (e.message == "entry fill received from exchange") ++entries;
        if (e.message == "exit fill received from exchange") ++exits;
    }
    // Six rows expect an entry, but a flip logs its warning in place of the entry line, which
    // leaves four. The three exits are the two closes and "Buy".
    EXPECT_EQ(flips, 2);
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(exits, 3);
}

TEST(FillConversion, OneMessageKeepsMessageOrderAndDropsOnlyRepeats) {
    MessageConverter converter("BTC", kStartMs);
    OpenCandles candles;
    // 7, 5, 9 all pass (the exchange's tids are not increasing); the repeated 5 does not.
    auto events = convert(converter, candles,
                          fills_message({fill_json("BTC", kStartMs, 7, "Open Long", 1),
                                         fill_json("BTC", kStartMs, 5, "Open Long", 2),
                                         fill_json("BTC", kStartMs, 9, "Open Long", 3),
                                         fill_json("BTC", kStartMs, 5, "Open Long", 4)}));
    ASSERT_EQ(events.size(), 3u);
    // The order ids follow the position in the message. The first fill with tid 5 has id 2 and its
    // repeat has id 4, so seeing 1, 2, 3 proves that the earlier copy was kept.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].fill()->entry_filled()->order_id, i + 1);
    EXPECT_EQ(converter.tids().max_tid(), 9u);
}

TEST(RecentTids, ForgetsTheOldestPastItsCapacity) {
    RecentTids tids(3);
    EXPECT_TRUE(tids.insert(10));
    EXPECT_TRUE(tids.insert(4));
    // A refused repeat does not renew its place: 10 stays the oldest and is the one to go when 8
    // arrives. Age counts here, not size, or 4 would be dropped instead.
    EXPECT_FALSE(tids.insert(10));
    EXPECT_TRUE(tids.insert(6));
    EXPECT_TRUE(tids.insert(8));  // forgets 10
    EXPECT_EQ(tids.size(), 3u);
    EXPECT_FALSE(tids.contains(10));
    EXPECT_TRUE(tids.contains(4));
    EXPECT_EQ(tids.max_tid(), 10u);  // forgetting never lowers the highest seen
    // A forgotten tid counts as new again, and taking it back pushes out 4, by now the oldest.
    EXPECT_TRUE(tids.insert(10));
    EXPECT_FALSE(tids.contains(4));
}

TEST(OrderUpdateConversion, CancelsAndRejectsOfTheCoinOnly) {
    struct Case {
        std::string coin;
        std::string status;
        bool cancelled;
        std::string debug;
    };
    // Every kind of cancel and reject becomes the same event with the reason ExchangeReject; the
    // exact status survives only in the log, which the last column checks for rows that cancel.
    // The ETH row has a cancelling status and is dropped for its coin alone.
    const Case cases[] = {
        {"BTC", "open", false, "Open"},
        {"BTC", "filled", false, "Filled"},
        {"BTC", "triggered", false, "Triggered"},
        {"BTC", "canceled", true, "Canceled"},
        {"BTC", "scheduledCancel", true, "ScheduledCancel"},
        {"BTC", "reduceOnlyRejected", true, "ReduceOnlyRejected"},
        {"BTC", "marginCanceled", true, "MarginCanceled"},
        {"BTC", "badAloPxRejected", true, "BadAloPxRejected"},
        {"BTC", "rejected", true, "Rejected"},
        {"BTC", "perpMaxPositionRejected", true, "PerpMaxPositionRejected"},
        {"ETH", "canceled", false, ""},
    };
    MessageConverter converter("BTC", kStartMs);
    OpenCandles candles;
    for (const auto& c : cases) {
        // A new capture for each row, so that the size check below counts only this row's log
        // lines.
        platform::log::Capture capture;
        std::string frame = R"({"channel":"orderUpdates","data":[{"order":{"coin":")" + c.coin +
                            R"(","side":"B","limitPx":"95000.0","sz":"0.05","oid":77,"timestamp":1,"origSz":"0.1"},"status":")" +
                            c.status + R"(","statusTimestamp":1}]})";
        auto events = convert(converter, candles, frame);
        if (!c.cancelled) {
            EXPECT_TRUE(events.empty()) << c.coin << " " << c.status;
            EXPECT_FALSE(capture.contains("order rejected/cancelled by exchange")) << c.status;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.status;
        EXPECT_EQ(*events[0].fill(), (OrderEvent{OrderEvent::OrderCancelled{77, CancelReason::ExchangeReject}}))
            << c.status;
        auto logged = capture.events();
        ASSERT_EQ(logged.size(), 1u) << c.status;
        EXPECT_EQ(logged[0].message, "order rejected/cancelled by exchange");
        EXPECT_EQ(logged[0].fields[1].value, c.debug);
    }
}

// The close time "T" is 59'999 ms after the opening for every interval, the longer ones included.
// That is why the five-minute candle opened at 300'000 is expected to close at 359'999.
std::string candle_frame(const std::string& interval, std::uint64_t t, const std::string& close) {
    return R"({"channel":"candle","data":{"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(t + 59'999) +
           R"(,"s":"BTC","i":")" + interval + R"(","o":"1","c":")" + close + R"(","h":"1","l":"1","v":"1","n":3}})";
}

TEST(CandleConversion, ReportsACandleWhenTheNextOneOpens) {
    struct Step {
        std::string interval;
        std::uint64_t t;
        std::string close;
        std::optional<ExternalEvent::Candle> want;
    };
    // An update with the same opening time replaces the stored candle; one with a different time
    // reports the stored candle and takes its slot. So 120'000 reports the candle of 60'000 with
    // its last close, 101, stamped 119'999'000 microseconds. The later 60'000 differs from 120'000
    // and thus reports 102. When 180'000 then replaces it, nothing is sent, because the candle of
    // 60'000 has been reported before.
    const Step steps[] = {
        {"1m", 60'000, "100", std::nullopt},                                        // first: stored
        {"1m", 60'000, "101", std::nullopt},                                        // still forming
        {"1h", 0, "5", std::nullopt},                                               // not followed
        {"5m", 300'000, "200", std::nullopt},                                       // its own slot
        {"1m", 120'000, "102", ExternalEvent::Candle{119'999'000, 101.0, RsiInterval::OneMinute}},
        {"1m", 60'000, "99", ExternalEvent::Candle{179'999'000, 102.0, RsiInterval::OneMinute}},  // inequality, not order
        {"5m", 600'000, "201", ExternalEvent::Candle{359'999'000, 200.0, RsiInterval::FiveMinutes}},
        {"1m", 180'000, "103", std::nullopt},  // completes the candle of 60'000 again: fed already
        {"1m", 240'000, "104", ExternalEvent::Candle{239'999'000, 103.0, RsiInterval::OneMinute}},
    };
    MessageConverter converter("BTC", kStartMs);
    OpenCandles candles;
    for (const auto& s : steps) {
        auto events = convert(converter, candles, candle_frame(s.interval, s.t, s.close));
        if (!s.want) {
            EXPECT_TRUE(events.empty()) << s.interval << " " << s.t;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << s.interval << " " << s.t;
        EXPECT_EQ(*events[0].external(), ExternalEvent{*s.want});
    }
    // With the slots emptied, 300'000 is a first candle again; otherwise it would complete the
    // candle of 240'000 and report it.
    candles.clear();
    EXPECT_TRUE(convert(converter, candles, candle_frame("1m", 300'000, "1")).empty());
}

TEST(MarketConversion, TradesBooksBboAndContexts) {
    MessageConverter converter("BTC", kStartMs);
    OpenCandles candles;

    // One message gives an event per trade, in message order. The wallet is the first user for
    // side B and the second for side A, which the second trade shows: its first user is a usable
    // address, yet it ends without a wallet. The mixed-case address comes out in lower case, and
    // the presence of a "liquidation" object is what sets the flag.
    auto trades = convert(
        converter, candles,
        R"({"channel":"trades","data":[)"
        R"({"coin":"BTC","side":"B","px":"66653.0","sz":"0.001","hash":"0x1","time":1781528065899,"tid":7,)"
        R"("users":["0x00000000000000000000000000000000000000AB","0x0000000000000000000000000000000000000002"]},)"
        R"({"coin":"BTC","side":"A","px":"66652.5","sz":"0.5","hash":"0x2","time":1781528065900,"tid":8,)"
        R"("users":["0x0000000000000000000000000000000000000001","0x0000000000000000000000000000000000000000"],)"
        R"("liquidation":{"liquidatedUser":"0x360878d351f05975e25f1807a27895e1e5e004fb","markPx":"66607.0","method":"market"}}]})");
    ASSERT_EQ(trades.size(), 2u);
    const auto* buy = trades[0].external()->trade();
    ASSERT_NE(buy, nullptr);
    ASSERT_TRUE(buy->wallet.has_value());
    EXPECT_EQ(buy->wallet->view(), "0x00000000000000000000000000000000000000ab");
    EXPECT_EQ(buy->timestamp, 1781528065899000u);
    EXPECT_EQ(buy->price, 66653.0);
    EXPECT_EQ(buy->size, 0.001);
    EXPECT_EQ(buy->tid, 7u);
    EXPECT_FALSE(buy->is_liquidation);
    const auto* sell = trades[1].external()->trade();
    EXPECT_EQ(sell->side, types::Side::A);
    EXPECT_FALSE(sell->wallet.has_value());  // the seller is the all-zero address
    EXPECT_TRUE(sell->is_liquidation);

    // An empty side is valid and stays empty rather than dropping the book. The "n" of a level
    // becomes its order count.
    auto book = convert(converter, candles,
                        R"({"channel":"l2Book","data":{"coin":"BTC","time":1703875200000,"levels":[[],)"
                        R"([{"px":"98451.00","sz":"1.5","n":2},{"px":"98451.75","sz":"2.1","n":3}]]}})");
    ASSERT_EQ(book.size(), 1u);
    const auto* b = book[0].external()->book();
    EXPECT_TRUE(b->bids.empty());
    ASSERT_EQ(b->asks.size(), 2u);
    EXPECT_EQ(b->asks[1], (kelvane::events::PriceLevel{98451.75, 2.1, 3}));
    EXPECT_EQ(b->timestamp, 1703875200000000u);

    // A quote needs both sides: with the ask null there is no event at all.
    EXPECT_TRUE(convert(converter, candles,
                        R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[{"px":"75452.0","sz":"2","n":7},null]}})")
                    .empty());
    auto bbo = convert(converter, candles,
                       R"({"channel":"bbo","data":{"coin":"BTC","time":1793945698191,"bbo":)"
                       R"([{"px":"75452.0","sz":"21.7361","n":74},{"px":"75453.0","sz":"2.71732","n":4}]}})");
    ASSERT_EQ(bbo.size(), 1u);
    EXPECT_EQ(*bbo[0].external(), (ExternalEvent{ExternalEvent::Bbo{1793945698191000, 75452.0, 75453.0}}));

    // This message has no time, so the event takes the receive time, 555. That is in microseconds
    // already and is not multiplied.
    auto ctx = convert(converter, candles,
                       R"({"channel":"activeAssetCtx","data":{"coin":"BTC","ctx":{"dayNtlVlm":"1.0","prevDayPx":"1.0",)"
                       R"("markPx":"1.0","midPx":"1.0","impactPxs":["1.0","1.0"],"funding":"0.0000125",)"
                       R"("openInterest":"9007.5","oraclePx":"1.0","premium":"0.0"}}})",
                       555);
    ASSERT_EQ(ctx.size(), 1u);
    EXPECT_EQ(*ctx[0].external(), (ExternalEvent{ExternalEvent::AssetContext{555, 9007.5, 0.0000125}}));

    // Housekeeping messages decode without error but produce no event, and the list passed in
    // still comes back empty.
    EXPECT_TRUE(convert(converter, candles, R"({"channel":"pong"})").empty());
    EXPECT_TRUE(convert(converter, candles,
                        R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}}})")
                    .empty());
}

// The three amounts are the inputs that decide the equity. The time is fixed at 1700000000123 ms,
// and positions is the inside of a JSON list, already joined with commas.
std::string account_state(const std::string& cross, const std::string& margin, const std::string& withdrawable,
                          const std::string& positions = "") {
    auto summary = [](const std::string& value) {
        return R"({"accountValue":")" + value + R"(","totalNtlPos":"0.0","totalRawUsd":"0.0","totalMarginUsed":"0.0"})";
    };
    return R"({"assetPositions":[)" + positions + R"(],"crossMaintenanceMarginUsed":"0.0","crossMarginSummary":)" +
           summary(cross) + R"(,"marginSummary":)" + summary(margin) + R"(,"time":1700000000123,"withdrawable":")" +
           withdrawable + R"("})";
}

// One asset position set to 20x, on `margin` ("cross" or "isolated"), worth `value` on `margin_used`.
std::string position(const std::string& coin, const std::string& szi, const std::string& entry_px,
                     const std::string& margin = "cross", const std::string& value = "1",
                     const std::string& margin_used = "1") {
    // An empty price leaves the whole field out, which is how the "no entry price" row is made; an
    // empty string in its place would be a different input.
    std::string entry = entry_px.empty() ? "" : R"("entryPx":")" + entry_px + R"(",)";
    return R"({"position":{"coin":")" + coin + R"(","cumFunding":{"allTime":"0","sinceChange":"0","sinceOpen":"0"},)" +
           entry + R"("leverage":{"type":")" + margin + R"(","value":20},"marginUsed":")" + margin_used +
           R"(","maxLeverage":50,"positionValue":")" + value + R"(","returnOnEquity":"0","szi":")" + szi +
           R"(","unrealizedPnl":"0"},"type":"oneWay"})";
}

TEST(EquityUpdate, FromAccountStates) {
    struct Case {
        const char* name;
        std::string state;
        std::optional<Event::EquityUpdate> want;
    };
    const std::uint64_t t = 1700000000123000;
    // Equity is the cross value if positive, otherwise the margin value, raised to the
    // withdrawable amount if that is larger: 1000 with 1200 withdrawable gives 1200, while 1000
    // with 500 stays 1000 even though the margin value is 3000. If nothing is positive there is no
    // update. Isolated leverage is value over margin, 500 / 10 = 50, and falls back to the set 20
    // when the margin is 0, avoiding a division by zero. Cross positions leave the leverage at its
    // default.
    const Case cases[] = {
        {"cross 0 takes the margin value", account_state("0", "1500", "1200"), Event::EquityUpdate{1500, t, 0, 0}},
        {"withdrawable above the cross value", account_state("1000", "0", "1200"), Event::EquityUpdate{1200, t, 0, 0}},
        {"cross wins over margin", account_state("1000", "3000", "500"), Event::EquityUpdate{1000, t, 0, 0}},
        {"nothing positive", account_state("0", "0", "0"), std::nullopt},
        {"negative values", account_state("-5", "-5", "0"), std::nullopt},
        {"first entry of the coin",
         account_state("1000", "0", "0",
                       position("ETH", "3", "10") + "," + position("BTC", "-0.02", "100.5") + "," +
                           position("BTC", "5", "1")),
         Event::EquityUpdate{1000, t, -0.02, 100.5}},
        {"no entry price", account_state("1000", "0", "0", position("BTC", "0.5", "")),
         Event::EquityUpdate{1000, t, 0.5, 0.0}},
        {"another coin only", account_state("1000", "0", "0", position("ETH", "0.5", "3")),
         Event::EquityUpdate{1000, t, 0.0, 0.0}},
        {"isolated: its value over its margin",
         account_state("5", "15", "0", position("BTC", "0.005", "100000", "isolated", "500", "10")),
         Event::EquityUpdate{5, t, 0.005, 100000, 50}},
        {"isolated without a margin: the leverage it is set to",
         account_state("5", "15", "0", position("BTC", "0.005", "100000", "isolated", "500", "0")),
         Event::EquityUpdate{5, t, 0.005, 100000, 20}},
    };
    for (const auto& c : cases) {
        // Parsing is asserted first, so a badly built state fails under its row's name instead of
        // being read.
        auto state = quandrel::json::from_text<types::ClearinghouseState>(c.state);
        ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().to_string();
        EXPECT_EQ(kelvane::ingestion::equity_update_of(state.value(), "BTC"), c.want) << c.name;
    }
}

TEST(EquityUpdate, SubscriptionTextNamesTheAccountInChecksumForm) {
    auto user = quandrel::eth::Address::from_hex("0x5e9ee1089755c3435139848e47e6635505d5a13a");
    ASSERT_TRUE(user);
    // The expected text is compared whole, so field order and the absence of spaces count as well.
    EXPECT_EQ(kelvane::ingestion::equity_subscription_text(*user),
              R"({"method":"subscribe","subscription":{"type":"clearinghouseState","user":")" + user->to_checksum() +
                  R"("}})");
    // Guards the test itself: if the checksum form were equal to the input, a subscription with
    // the address as given would pass too.
    EXPECT_NE(user->to_checksum(), "0x5e9ee1089755c3435139848e47e6635505d5a13a");
}

// A builder-deployed dex's positions live in that dex's account state: the subscription names it.
TEST(EquityUpdate, SubscriptionTextOfADexCoinNamesTheDex) {
    auto user = quandrel::eth::Address::from_hex("0x5e9ee1089755c3435139848e47e6635505d5a13a");
    ASSERT_TRUE(user);
    // The dex follows the user inside the subscription object. Without one the field is left out
    // altogether, as the test before shows.
    EXPECT_EQ(kelvane::ingestion::equity_subscription_text(*user, std::string("xyz")),
              R"({"method":"subscribe","subscription":{"type":"clearinghouseState","user":")" + user->to_checksum() +
                  R"(","dex":"xyz"}})");
}

// The conversion of decimals to f64 gives the decimal's own conversion (through its text)
// bit for bit, the sign of zero included: on the limits of the direct path and on random values
// of every magnitude and scale, exchange-like texts among them.
TEST(DecimalConversion, MatchesTheDecimalsOwnConversionBitForBit) {
    using quandrel::Decimal;
    using u128 = unsigned __int128;
    // Compares the bits, since == takes 0.0 and -0.0 as equal. The optional form must also hold a
    // value, because even the largest decimal, near 7.9e28, is far inside the range of a double. A
    // failed ASSERT ends only this call, and the loops go on with the next value.
    auto check = [](const Decimal& d) {
        const double want = d.to_f64();
        const double got = kelvane::ingestion::nearest_f64(d);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << d.to_string() << ": " << got << " vs " << want;
        const auto finite = kelvane::ingestion::to_f64(d);
        ASSERT_TRUE(finite.has_value()) << d.to_string();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*finite), std::bit_cast<std::uint64_t>(want)) << d.to_string();
    };
    // Doubles hold every integer up to 2^53 exactly; 2^53 + 1 is the first that has to be rounded.
    const u128 two53 = static_cast<u128>(1) << 53;
    // The largest mantissa used here, 96 bits all set.
    const u128 max96 = (static_cast<u128>(1) << 96) - 1;
    struct Case {
        u128 mantissa;
        std::uint32_t scale;
        bool negative;
    };
    // A row stands for the mantissa divided by ten to the scale, so {666513, 1} is 66651.3. Powers
    // of ten are exact in a double up to 10^22 and not at 10^23, hence the pairs with scales 22
    // and 23 and the mantissas on both sides of 2^53. The three zeros differ in sign and scale.
    const Case edges[] = {
        {0, 0, false},          {0, 0, true},           {0, 28, true},           {1, 0, false},
        {1, 22, false},         {1, 23, false},         {1, 28, true},           {two53 - 1, 0, false},
        {two53, 0, false},      {two53 + 1, 0, false},  {two53, 22, true},       {two53 + 1, 22, false},
        {two53 - 1, 22, false}, {two53 - 1, 23, false}, {max96, 0, false},       {max96, 28, true},
        {666513, 1, false},     {9184, 5, false},       {125, 7, true},          {5, 1, false},
        {15, 1, false},         {25, 2, false},         {1000000000000001, 16, false},
    };
    for (const Case& c : edges) check(*Decimal::from_parts(c.mantissa, c.scale, c.negative));

    // The fixed seed gives the same values on each run of one build, so a failure can be repeated.
    std::mt19937_64 rng(20'261'217);
    for (int i = 0; i < 200'000; ++i) {
        u128 mantissa = 0;
        // Takes the four kinds in turn, 50'000 values each. Small and 96-bit mantissas need their
        // own share, since uniform 64-bit numbers would hardly ever be small and never exceed 64
        // bits.
        switch (i % 4) {
            case 0: mantissa = rng() % 10'000'000; break;                        // exchange prices and sizes
            case 1: mantissa = two53 - 1000 + rng() % 2000; break;                 // around the direct path's limit
            case 2: mantissa = rng() >> (rng() % 64); break;                       // any 64-bit magnitude
            case 3: mantissa = ((static_cast<u128>(rng()) << 64) | rng()) & max96; break;  // up to 96 bits
        }
        // The scale runs from 0 to 28, and about half of the values are negative.
        check(*Decimal::from_parts(mantissa, static_cast<std::uint32_t>(rng() % 29), rng() % 2 == 0));
    }
    for (int i = 0; i < 50'000; ++i) {
        // An integer below 10^9 divided by a power of two up to 2^39, which gives magnitudes from
        // large prices down to tiny fractions.
        const double px = std::ldexp(static_cast<double>(rng() % 1'000'000'000), -static_cast<int>(rng() % 40));
        const int places = static_cast<int>(rng() % 9);
        // Printing with 0 to 8 places and parsing back gives decimals shaped like exchange texts,
        // trailing zeros included, so the scale comes from the text rather than from from_parts.
        auto d = Decimal::parse(fmt::format("{:.{}f}", px, places));
        ASSERT_TRUE(d.ok());
        check(*d);
    }
}

}  // namespace
