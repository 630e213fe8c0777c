// Order submission and the order manager's exchange calls against the loopback fake exchange,
// whose /exchange recovers the signer of every action.
#include "core/orders/order_submission.hpp"
#include "exchange/json/value.hpp"
#include "platform/log.hpp"
#include "platform/rt/runtime.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using namespace kelvane::orders;
using kelvane::delta::Direction;
using kelvane::engine::setups::Confidence;
using kelvane::engine::setups::SetupPattern;
using kelvane::telemetry::OrderTelemetry;
using fake_exchange::RestReply;
using fake_exchange::RestServer;
namespace eth = quandrel::eth;
namespace json = quandrel::json;
namespace http = quandrel::hypercore::http;
using fake_exchange::account_state;

// Order ids count up from here by one per submitted order, so a test knows each order's id in
// advance: the third entry of a fresh manager has kFirstId + 2, and order_cloid of that id gives
// the client order id expected on the wire.
constexpr std::uint64_t kFirstId = 1'765'000'000'000;
// Times are in microseconds, so T0 + 30'000'000 is thirty seconds after the first drain. The
// deadlines below are tested on both sides of such sums.
constexpr std::uint64_t T0 = 1'765'000'100'000'000;

// The engine around the drain: signal-only flag, last price, the strategy's exit state, and what
// the drain hands back (suppression, telemetry, applied order events).
class FakeEngine : public SubmissionHost {
public:
    bool signal_only_flag = false;
    // Exits take their limit from this price and not from the intent, which carries none: 200
    // gives 202 when a short is bought back and 198 when a long is sold.
    double last = 200.0;
    // Empty means the strategy is not exiting. The drain then leaves an exit unsent, so a test
    // that wants an exit on the wire must set this as well as push the intent.
    std::optional<ExitingPosition> exiting_position;
    // Zero means that no suppression was requested. The failure test expects the time of the drain
    // here.
    std::uint64_t entry_suppressed_since = 0;
    std::vector<OrderTelemetry> telemetry;
    // Holds the events the drain applies to the engine itself. Events the manager queues are read
    // through events() or take_events(), and tests check both places to show that an event went
    // down one path and not the other.
    std::vector<OrderEvent> applied;

    bool signal_only() const override { return signal_only_flag; }
    double last_price() const override { return last; }
    std::optional<ExitingPosition> exiting() const override { return exiting_position; }
    void suppress_entries(std::uint64_t now) override { entry_suppressed_since = now; }
    void send_order_telemetry(OrderTelemetry record) override { telemetry.push_back(std::move(record)); }
    void apply_fill(const OrderEvent& event) override { applied.push_back(event); }
};

// One order of an action as the fake received it.
struct SentOrder {
    // Holds the action type even when the action is not an order, in which case only this and the
    // nonce are filled in.
    std::string type;
    bool is_buy = false;
    // Prices and sizes stay as the text that was sent, so the comparisons also cover the number
    // formatting: an entry size of 0.5 must arrive as "0.5" and a limit of 101 as "101", without
    // trailing zeros.
    std::string price, size, cloid, tif;
    bool reduce_only = false;
    std::uint64_t asset = 0, nonce = 0;
};

// Parses the recorded body again and flattens the first order of the action. The tests here send
// one order per action, so the first is the whole content.
SentOrder read_order(const fake_exchange::ExchangeCall& call) {
    auto body = json::Value::parse(call.body);
    EXPECT_TRUE(body.ok());
    SentOrder out;
    out.type = call.action_type;
    out.nonce = body->find("nonce")->as_number().u;
    const auto& action = *body->find("action");
    // Cancel actions have no "orders" array, so the function must return before the lookups below.
    // The nonce is read before this point because the nonce test compares it across orders and
    // cancels.
    if (call.action_type != "order") return out;
    const auto& o = action.find("orders")->as_array().at(0);
    out.asset = o.find("a")->as_number().u;
    out.is_buy = o.find("b")->as_bool();
    out.price = o.find("p")->as_string();
    out.size = o.find("s")->as_string();
    out.reduce_only = o.find("r")->as_bool();
    out.tif = o.find("t")->find("limit")->find("tif")->as_string();
    out.cloid = o.find("c")->as_string();
    EXPECT_EQ(action.find("grouping")->as_string(), "na");
    return out;
}

std::string order_answer(std::string statuses) {
    return R"({"status":"ok","response":{"type":"order","data":{"statuses":)" + statuses + "}}}";
}


// The price given here is the reference price and not the limit that goes out: 100 becomes 101 for
// a buy and 99 for a sell. The snapshot supplies the pattern and confidence that the telemetry
// record must repeat as text.
OrderIntent enter(Direction d, double price, double size) {
    OrderIntent::Enter e;
    e.direction = d;
    e.price = price;
    e.size = size;
    e.signal_snapshot = {d, SetupPattern::SweepReversal, Confidence::High};
    return OrderIntent{e};
}

// The intent names a reason, a method and a size, but no side and no price. The drain takes the
// side from the engine's exiting position and the limit from its last price.
OrderIntent aggressive_exit(double size) {
    return OrderIntent{OrderIntent::Exit{ExitReason::trailing_stop_hit(12.5), ExitMethod::aggressive(), size}};
}

class OrderSubmissionTest : public ::testing::Test {
protected:
    // Declaration order matters in this fixture. The client is built from the server's address and
    // the manager from the client and the key, and members are initialised in the order they are
    // declared.
    RestServer server;
    std::shared_ptr<const eth::PrivateKey> key = std::make_shared<const eth::PrivateKey>(
        *eth::PrivateKey::from_hex("0x4b68843b8f0ddb962547b1458b41c776675272fbfc23b25ac655d5811cf76dad"));
    http::ClientHandle client = make_client(10s);
    OrderManager orders{client, key, manager_settings()};
    FakeEngine engine;
    // The drain empties this vector, so a test can push the next intent and drain again without
    // sending the earlier ones twice.
    std::vector<OrderIntent> intents;
    platform::log::Capture logs;

    void SetUp() override {
        // The fake recovers the signer from each signature, so the key's address is registered
        // before any test body can send an action.
        server.exchange().add_known_signer(eth::Address(key->address()));
        orders.tick_time = T0;
    }

    // The timeout is a parameter because the exit test swaps in a client of 300 ms to reach the
    // outcome where no answer comes in time, while the rest run with 10 s.
    http::ClientHandle make_client(std::chrono::milliseconds timeout) {
        platform::net::HttpClientOptions options;
        options.timeout = timeout;
        auto c = http::Client::for_test_endpoint(quandrel::hypercore::Chain::Mainnet, server.base_url(), options);
        EXPECT_TRUE(c.ok());
        return *c;
    }

    // Several of these values come back in expected wire data: asset 3 is the "a" of orders and
    // cancels, and first_order_id fixes the client order ids. Being a separate function, it also
    // lets the dex test change the coin and asset and build its own manager.
    static OrderManagerSettings manager_settings() {
        OrderManagerSettings s;
        s.coin = "BTC";
        s.user = *eth::Address::from_hex("0x00000000000000000000000000000000000000aa");
        s.asset = 3;
        s.size_decimals = 5;
        s.max_price_decimals = 2;
        s.first_order_id = kFirstId;
        return s;
    }

    // A drain at `now`, the tick clock's time then (the manager stamps its timers on it).
    void drain(std::uint64_t now) {
        orders.tick_time = now;
        // block_on returns when the drain has finished, replies included, so tests can check the
        // manager, the engine and the fake right after it without waiting.
        platform::rt::block_on(drain_and_log_intents(engine, orders, intents, now));
    }
    template <class T>
    T run(platform::rt::Task<T> task) {
        return platform::rt::block_on(std::move(task));
    }
    // Returns all exchange calls since the server started, oldest first, so back() is the latest
    // one. The list is not cleared between cases, which is why tests compare against an earlier
    // size or look at the end. It also checks the signer of each call on the way.
    std::vector<SentOrder> sent() {
        std::vector<SentOrder> out;
        for (const auto& call : server.exchange().exchange_calls()) {
            EXPECT_EQ(call.signer, eth::Address(key->address())) << "the fake recovered another signer";
            out.push_back(read_order(call));
        }
        return out;
    }
    // Puts the manager into a submitted aggressive exit of a short position of 0.01.
    void exiting_short() {
        // Size and reason match the intent pushed below, as they would when the strategy itself
        // asked for the exit. Nothing is sent yet: the order goes out at the test's next drain, as
        // a buy because the position is short.
        engine.exiting_position = ExitingPosition{Direction::Short, 0.01, ExitReason::trailing_stop_hit(12.5)};
        intents.push_back(aggressive_exit(0.01));
    }
};

TEST_F(OrderSubmissionTest, EntriesGoOutAsSignedIocLimitsThroughTheReferencePrice) {
    struct Case {
        Direction direction;
        bool is_buy;
        const char* price;
    };
    // The limit lies 1 % beyond the reference price on the side that crosses the book: 100 * 1.01
    // = 101 for a buy and 100 * 0.99 = 99 for a sell.
    const Case cases[] = {{Direction::Long, true, "101"}, {Direction::Short, false, "99"}};
    std::uint64_t id = kFirstId;
    for (const auto& c : cases) {
        SCOPED_TRACE(kelvane::delta::debug_text(c.direction));
        intents.push_back(enter(c.direction, 100.0, 0.5));
        drain(T0);
        EXPECT_TRUE(intents.empty());
        auto orders_sent = sent();
        ASSERT_FALSE(orders_sent.empty());
        const auto& o = orders_sent.back();
        EXPECT_EQ(o.type, "order");
        EXPECT_EQ(o.asset, 3u);
        EXPECT_EQ(o.is_buy, c.is_buy);
        EXPECT_EQ(o.price, c.price);
        EXPECT_EQ(o.size, "0.5");
        EXPECT_FALSE(o.reduce_only);
        EXPECT_EQ(o.tif, "Ioc");
        // The client order id is derived from the order id alone, so a local counter is enough to
        // predict it. The counter moves on at the end of the loop because the manager is not
        // rebuilt between directions.
        EXPECT_EQ(o.cloid, order_cloid(id).to_string());
        ASSERT_TRUE(orders.pending_entry);
        EXPECT_TRUE(orders.pending_entry->submitted);
        EXPECT_TRUE(logs.contains("entry order submitted successfully", kDrainLogTarget));
        ASSERT_EQ(engine.telemetry.size(), 1u);
        const auto& t = engine.telemetry[0];
        EXPECT_EQ(t.event, "placed");
        EXPECT_EQ(t.order_type, "ioc");
        EXPECT_EQ(t.side, c.is_buy ? "long" : "short");
        // Telemetry reports the reference price of the intent, 100, and not the limit of 101 or 99
        // that was sent. Exits differ: their record carries the limit.
        EXPECT_EQ(t.price, 100.0);
        EXPECT_EQ(t.size, 0.5);
        EXPECT_EQ(t.pattern, "sweep_reversal");
        EXPECT_EQ(t.confidence, "high");
        EXPECT_EQ(t.timestamp, T0);
        // Cleared so that the next direction again finds exactly one record.
        engine.telemetry.clear();
        // A manager that holds a pending entry refuses another Enter, so the entry is dropped by
        // hand before the next direction.
        orders.pending_entry.reset();
        ++id;
    }
    // A second Enter in one drain is refused and sends nothing.
    const auto before = sent().size();
    // The loop left no pending entry, so the first of the two is accepted and then blocks the
    // second. One more call than before shows both that the first went out and that the second did
    // not.
    intents = {enter(Direction::Long, 100.0, 0.5), enter(Direction::Long, 100.0, 0.5)};
    drain(T0);
    EXPECT_EQ(sent().size(), before + 1);
}

TEST_F(OrderSubmissionTest, AnEntryRestsFillsInPartsOrTimesOutAndIsCancelled) {
    // Resting, then two partial fills from the user stream complete it.
    intents.push_back(enter(Direction::Long, 100.0, 0.01));
    drain(T0);
    ASSERT_TRUE(orders.pending_entry && orders.pending_entry->submitted);
    orders.process_entry_fill(T0 + 100, 100.5, 0.004);
    orders.process_entry_fill(T0 + 200, 100.8, 0.006);
    auto events = orders.take_events();
    // Two partial fills make one event, raised when the filled size reaches the ordered 0.01. Its
    // price is weighted by size: (0.004 * 100.5 + 0.006 * 100.8) / 0.01 = 100.68.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].entry_filled(), nullptr);
    EXPECT_NEAR(events[0].entry_filled()->fill_price, 100.68, 1e-9);

    // The next entry is answered "filled" while no fill frame comes: the answer is the exchange's
    // word, and once the grace has passed the entry is filled at the answered size and price.
    server.exchange().push_statuses(R"([{"filled":{"totalSz":"0.01","avgPx":"100.9","oid":7}}])");
    intents.push_back(enter(Direction::Long, 100.0, 0.01));
    drain(T0 + 1'000'000);
    ASSERT_TRUE(orders.pending_entry && orders.pending_entry->submitted);
    // The "filled" answer is not booked as a fill at once. Counting it now and again when the fill
    // frame arrives would double the size.
    EXPECT_EQ(orders.pending_entry->filled_size, 0.0);
    // The entry was submitted at T0 + 1'000'000, so this is one microsecond short of the two
    // seconds of grace. The next tick lands exactly on the limit and must settle it.
    orders.on_tick(T0 + 2'999'999);
    EXPECT_TRUE(orders.take_events().empty());
    orders.on_tick(T0 + 3'000'000);
    EXPECT_FALSE(orders.pending_entry);
    EXPECT_FALSE(orders.pending_cancel);
    // The event takes size and price from the answer, 0.01 at 100.9, and the time from the tick
    // that settled it. The id is kFirstId + 1 because this is the second entry of the test.
    EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{OrderEvent{OrderEvent::EntryFilled{
                                        kFirstId + 1, 100.9, 0.01, T0 + 3'000'000, Direction::Long}}}));
    // Its frame, late: counted already.
    EXPECT_DOUBLE_EQ(orders.uncovered_part(std::nullopt, 7, 0.01), 0.0);

    // An entry answered resting and not filled within 30 s: a cancel by client order id goes out.
    server.exchange().push_statuses(R"([{"resting":{"oid":8}}])");
    intents.push_back(enter(Direction::Long, 100.0, 0.01));
    drain(T0 + 4'000'000);
    ASSERT_TRUE(orders.pending_entry && orders.pending_entry->submitted);
    // Submitted at T0 + 4'000'000, the entry is exactly 30 s old here, so the timeout includes its
    // limit. The tick only records the cancel; the request goes out in submit_pending_cancel.
    orders.on_tick(T0 + 34'000'000);
    ASSERT_TRUE(orders.pending_cancel);
    // Copied before the submit, which clears pending_cancel. The copy is needed to find the same
    // id in the request body.
    const Cloid cloid = *orders.pending_cancel;
    run(orders.submit_pending_cancel());
    EXPECT_FALSE(orders.pending_cancel);
    auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.back().action_type, "cancelByCloid");
    EXPECT_NE(calls.back().body.find(R"("cloid":")" + cloid.to_string() + "\""), std::string::npos);
    EXPECT_TRUE(logs.contains("cancelling timed-out entry order on exchange", kManagerLogTarget));
    // Sending the cancel does not end the entry, because it may still have filled. Only the
    // confirmation queues the OrderCancelled event, with the timeout as its reason.
    orders.confirm_entry_cancel(T0 + 34'500'000);
    EXPECT_EQ(orders.take_events(),
              (std::vector<OrderEvent>{OrderEvent{OrderEvent::OrderCancelled{kFirstId + 2, CancelReason::EntryTimeout}}}));

    // A cancel the exchange refuses is the engine's WARN; nothing else changes.
    intents.push_back(enter(Direction::Long, 100.0, 0.01));
    drain(T0 + 70'000'000);
    orders.on_tick(T0 + 101'000'000);
    ASSERT_TRUE(orders.pending_cancel);
    server.exchange().push_exchange_reply({500, "text/plain", "boom"});
    run(orders.submit_pending_cancel());
    EXPECT_FALSE(orders.pending_cancel);
    // After a failed cancel the entry must stay, still marked as being cancelled, since the order
    // may be live on the exchange. The request itself is used up and is not left queued.
    ASSERT_TRUE(orders.pending_entry && orders.pending_entry->cancel_pending);
    const auto logged = logs.events();
    const auto failed = std::find_if(logged.begin(), logged.end(), [](const auto& e) {
        return e.message == "failed to cancel timed-out entry on exchange";
    });
    ASSERT_NE(failed, logged.end());
    EXPECT_EQ(failed->level, platform::log::Level::Warn);
    EXPECT_EQ(failed->target, "kelvane::engine::dispatch");
}

TEST_F(OrderSubmissionTest, AnUnconfirmedCancelIsSettledByTheAccountState) {
    struct Case {
        const char* name;
        Direction direction;
        RestReply reply;
        // The order id and time of the expected fill are set inside the loop, because ids keep
        // counting up over the cases and each is known only after its drain.
        std::optional<OrderEvent::EntryFilled> filled;  // else cancelled with EntryTimeout
        const char* log;
    };
    // The sign of the position decides: -0.5 is a short, so it confirms a short entry as filled
    // with size 0.5, but says nothing for a long entry, which ends as a timeout. A position in
    // another coin does not count either.
    const Case cases[] = {
        {"short position for a long entry", Direction::Long, {200, "application/json", account_state("BTC", "-0.5", "100.0")},
         std::nullopt, "exchange confirms no position — genuine entry timeout"},
        {"short position for a short entry", Direction::Short, {200, "application/json", account_state("BTC", "-0.5", "100.0")},
         OrderEvent::EntryFilled{0, 100.0, 0.5, 0, Direction::Short},
         "exchange confirms position — silent fill detected, adopting"},
        {"position of another coin", Direction::Long, {200, "application/json", account_state("ETH", "0.5", "100.0")},
         std::nullopt, "exchange confirms no position — genuine entry timeout"},
        // Not settled: the entry stays pending (it may have filled) and is asked about again.
        {"query fails", Direction::Long, {200, "application/json", "not json"}, std::nullopt,
         "failed to verify exchange position on entry timeout — keeping the entry pending, asking again in 10s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.exchange().set_info_reply("clearinghouseState", c.reply);
        orders.pending_entry.reset();
        intents.push_back(enter(c.direction, 100.0, 0.5));
        drain(T0);
        ASSERT_TRUE(orders.pending_entry);
        const std::uint64_t id = orders.pending_entry->order_id;
        orders.on_tick(T0 + 30'000'000);
        // Dropping the cancel unsent leaves the entry timed out with no confirmation, which is the
        // state the position check exists for.
        orders.pending_cancel.reset();
        // The check becomes due 10 s after the timeout tick: not at 39'999'999 but at 40'000'000.
        EXPECT_FALSE(orders.entry_needs_verification(T0 + 39'999'999));
        const std::uint64_t now = T0 + 40'000'000;
        ASSERT_TRUE(orders.entry_needs_verification(now));
        orders.tick_time = now;
        run(orders.verify_entry_timeout(now));
        if (c.reply.body == "not json") {
            EXPECT_TRUE(logs.contains(c.log, kManagerLogTarget));
            // A failed query must leave no word behind. An empty exchange_word means "no answer",
            // which is not the same as an answer of no position, and reading it as the latter
            // could lose a real fill.
            EXPECT_FALSE(orders.exchange_word);
            ASSERT_TRUE(orders.pending_entry);
            EXPECT_TRUE(orders.pending_entry->check.failed());
            EXPECT_TRUE(orders.take_events().empty());
            // The pause runs from when the failed call returned.
            const std::uint64_t returned = orders.pending_entry->check.failed_at;
            EXPECT_GE(returned, now);
            EXPECT_FALSE(orders.entry_needs_verification(returned + 9'999'999));
            EXPECT_TRUE(orders.entry_needs_verification(returned + 10'000'000));
            continue;
        }
        // The answer is left for the engine, which settles the entry with it.
        ASSERT_TRUE(orders.exchange_word);
        ASSERT_TRUE(orders.pending_entry);
        // Plays the engine's part: the answer is moved out and the slot emptied in one step, so
        // that one answer settles one entry and cannot be applied again to a later one.
        orders.settle_entry_from(*std::exchange(orders.exchange_word, std::nullopt));
        EXPECT_TRUE(logs.contains(c.log, kManagerLogTarget));
        EXPECT_FALSE(orders.pending_entry);
        auto events = orders.take_events();
        ASSERT_EQ(events.size(), 1u);
        if (c.filled) {
            auto expected = *c.filled;
            expected.order_id = id;
            expected.timestamp = now;
            EXPECT_EQ(events[0], OrderEvent{expected});
        } else {
            EXPECT_EQ(events[0], (OrderEvent{OrderEvent::OrderCancelled{id, CancelReason::EntryTimeout}}));
        }
    }
}

// A coin of a builder-deployed dex: the position check asks for that dex's account state, the only
// one that holds its position.
TEST_F(OrderSubmissionTest, ADexCoinsPositionCheckNamesItsDex) {
    auto settings = manager_settings();
    // The part before the colon is the dex name that the query must carry, as the body check below
    // shows.
    settings.coin = "xyz:NVDA";
    settings.asset = 110000;
    OrderManager dex_orders{client, key, settings};
    server.exchange().set_info_reply("clearinghouseState", {200, "application/json", account_state("xyz:NVDA", "0.5", "100.0")});
    intents.push_back(enter(Direction::Long, 100.0, 0.5));
    // The fixture's drain() works on its own manager, so this test sets the clock and runs the
    // drain by hand for the second one.
    dex_orders.tick_time = T0;
    platform::rt::block_on(drain_and_log_intents(engine, dex_orders, intents, T0));
    ASSERT_TRUE(dex_orders.pending_entry);
    dex_orders.on_tick(T0 + 30'000'000);
    dex_orders.pending_cancel.reset();
    const std::uint64_t now = T0 + 40'000'000;
    ASSERT_TRUE(dex_orders.entry_needs_verification(now));
    run(dex_orders.verify_entry_timeout(now));
    ASSERT_TRUE(dex_orders.exchange_word);
    EXPECT_DOUBLE_EQ(dex_orders.exchange_word->szi, 0.5);
    // Without this flag the loop would also pass if no account query had been sent at all.
    bool asked = false;
    for (const auto& body : server.exchange().info_bodies()) {
        if (body.find("clearinghouseState") == std::string::npos) continue;
        EXPECT_NE(body.find(R"("dex":"xyz")"), std::string::npos) << body;
        asked = true;
    }
    EXPECT_TRUE(asked);
}

TEST_F(OrderSubmissionTest, EveryEntryFailureIsLoggedSuppressedAndRecorded) {
    const std::string html = "<html>bad gateway</html>";
    struct Case {
        const char* name;
        std::optional<std::string> statuses;  // else the whole reply
        RestReply reply;
        std::string error;  // the error text, or its start when `prefix`
        bool prefix;
        bool entry_kept;  // freed at once (with ExchangeReject) or left for the timeout
        bool unknown;     // kept as submitted: the exchange may have executed it
    };
    // Failures of the whole request end with the client order ids they concern, while a status for
    // a single order is reported with its bare text. The suffix can be built once because each
    // case starts again at kFirstId.
    const std::string ids = ", ids: [" + order_cloid(kFirstId).to_string() + "]";
    // The cases fall into three outcomes. A per-order error frees the entry at once. A refusal of
    // the whole request, "err" or 429, keeps it unsubmitted until the timeout. A 502, an empty
    // list or an unreadable or unexpected answer leaves open whether the order ran, so the entry
    // is kept as submitted.
    const Case cases[] = {
        {"rejected", R"([{"error":"Order must have minimum value of $10."}])", {},
         "entry order rejected: Order must have minimum value of $10.", false, false, false},
        {"empty response", "[]", {}, "exchange returned empty response for entry order", false, true, true},
        {"exchange error", std::nullopt, {200, "application/json", R"({"status":"err","response":"Insufficient margin"})"},
         "Insufficient margin" + ids, false, true, false},
        {"server error", std::nullopt, {502, "text/html", html}, "HTTP 502 Bad Gateway body=" + html + ids, false, true, true},
        {"rate limited", std::nullopt, {429, "text/plain", "rate limited"}, "HTTP 429 Too Many Requests body=rate limited" + ids, false, true, false},
        {"unreadable answer", std::nullopt, {200, "application/json", "<html>"}, "decode failed: ", true, true, true},
        {"default answer", std::nullopt, {200, "application/json", R"({"status":"ok","response":{"type":"default"}})"},
         "unexpected response type: Ok(Default)" + ids, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orders.pending_entry.reset();
        orders.pending_cancel.reset();
        // The error texts contain the client order id, so the counter is set back to make each
        // case use the id in the suffix above.
        orders.next_order_id = kFirstId;
        engine = FakeEngine{};
        logs.clear();
        if (c.statuses) server.exchange().push_statuses(*c.statuses);
        else server.exchange().push_exchange_reply(c.reply);
        intents.push_back(enter(Direction::Long, 100.0, 0.5));
        drain(T0);
        EXPECT_EQ(engine.entry_suppressed_since, T0);
        // The "placed" record is expected even though the submission fails, and the "rejected" one
        // follows it. Outcomes that are merely unknown get the same pair.
        ASSERT_EQ(engine.telemetry.size(), 2u);
        EXPECT_EQ(engine.telemetry[0].event, "placed");
        EXPECT_EQ(engine.telemetry[1].event, "rejected");
        EXPECT_EQ(engine.telemetry[1].order_type, "ioc");
        const std::string& reason = engine.telemetry[1].reason;
        // Only the start is compared for the unreadable answer, since the rest of the text is the
        // parser's own message.
        if (c.prefix) EXPECT_EQ(reason.rfind(c.error, 0), 0u) << reason;
        else EXPECT_EQ(reason, c.error);
        const auto events = logs.events();
        auto line = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.message == "entry order not submitted — suppressing entries for 30s";
        });
        ASSERT_NE(line, events.end());
        EXPECT_EQ(line->level, platform::log::Level::Error);
        EXPECT_EQ(line->fields.at(0).value, reason);
        EXPECT_EQ(orders.pending_entry.has_value(), c.entry_kept);
        if (c.entry_kept) {
            EXPECT_EQ(orders.pending_entry->submitted, c.unknown);
            EXPECT_TRUE(orders.events().empty());
            // The entry was drained at T0, so this tick is its 30 s timeout. What it does depends
            // on the submitted flag: a submitted entry asks for a cancel, a refused one is simply
            // closed.
            orders.on_tick(T0 + 30'000'000);
            if (c.unknown) {
                // Like a submitted entry: its timeout sends a cancel, and the position check
                // settles it (nothing is concluded yet).
                EXPECT_TRUE(orders.pending_cancel);
                EXPECT_TRUE(orders.events().empty());
                EXPECT_TRUE(engine.applied.empty());
                continue;
            }
            // Refused, it ends by the entry timeout without a cancel request.
            EXPECT_FALSE(orders.pending_cancel);
        }
        EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{OrderEvent{OrderEvent::OrderCancelled{
                                            kFirstId, c.entry_kept ? CancelReason::EntryTimeout : CancelReason::ExchangeReject}}}));
        // Events about entries wait in the manager's queue, and the drain applies none of them
        // itself. A refused exit takes the other path, as the next test shows.
        EXPECT_TRUE(engine.applied.empty());
    }
}

TEST_F(OrderSubmissionTest, ExitOrdersAndTheirAnswers) {
    const std::string html = "<html>bad gateway</html>";
    struct Case {
        const char* name;
        std::optional<std::string> statuses;
        RestReply reply;
        bool timeout;
        std::vector<OrderEvent> applied;  // order ids filled in below
        bool kept_submitted;
        const char* log;
    };
    // One event serves all refusals. Its order id is overwritten in each case with the id the exit
    // really got.
    const auto cancel = OrderEvent{OrderEvent::OrderCancelled{0, CancelReason::ExchangeReject}};
    const Case cases[] = {
        {"filled", R"([{"filled":{"totalSz":"0.01","avgPx":"202","oid":9}}])", {}, false, {}, true,
         "exit IOC accepted by exchange, awaiting WebSocket fill confirmation"},
        {"resting", R"([{"resting":{"oid":9}}])", {}, false, {cancel}, false,
         "unexpected exit IOC response — treating as no fill"},
        {"success", R"(["success"])", {}, false, {cancel}, false, "unexpected exit IOC response — treating as no fill"},
        // The position is unknown, not gone: the exit is dropped and the exchange is to be asked.
        {"reduce only", R"([{"error":"Reduce only order would increase position."}])", {}, false, {cancel}, false,
         "exit refused as reduce-only — position unknown, asking the exchange"},
        {"rejected", R"([{"error":"Insufficient margin to place order."}])", {}, false, {cancel}, false,
         "exit IOC rejected by exchange"},
        {"exchange error", std::nullopt, {200, "application/json", R"({"status":"err","response":"bad nonce"})"}, false,
         {cancel}, false, "clearing rejected exit order for recovery"},
        {"rate limited", std::nullopt, {429, "text/plain", "slow down"}, false, {cancel}, false,
         "clearing rejected exit order for recovery"},
        // Failures after sending: the exit may have run, so it stays and its fills still count.
        {"server error", std::nullopt, {502, "text/html", html}, false, {}, true,
         "exit outcome unknown — keeping it pending until fills or the position check"},
        {"unreadable answer", std::nullopt, {200, "application/json", "{\"status\":"}, false, {}, true,
         "exit outcome unknown — keeping it pending until fills or the position check"},
        {"no answer in time", std::nullopt, {200, "application/json", "", 0ms, true}, true, {}, true,
         "exit outcome unknown — keeping it pending until fills or the position check"},
        {"empty response", "[]", {}, false, {}, true,
         "exit outcome unknown — keeping it pending until fills or the position check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orders.pending_exit.reset();
        // The refusal count and the doubt flag belong to the manager and outlive a single exit, so
        // both are reset to keep one case from changing the next.
        orders.exit_refusals = 0;
        orders.position_in_doubt = false;
        orders.client = c.timeout ? make_client(300ms) : client;
        engine = FakeEngine{};
        logs.clear();
        if (c.statuses) server.exchange().push_statuses(*c.statuses);
        else server.exchange().push_exchange_reply(c.reply);
        exiting_short();
        drain(T0);
        // The drain has just taken one id for the exit, so the last one used is one below the
        // counter.
        const std::uint64_t id = orders.next_order_id - 1;
        const auto o = sent().back();
        EXPECT_TRUE(o.is_buy);
        // 202 is the engine's last price of 200 plus 1 %, which lets the buy cross the book. The
        // order is reduce-only, so it can shrink the short but not turn it into a long.
        EXPECT_EQ(o.price, "202");
        EXPECT_EQ(o.size, "0.01");
        EXPECT_TRUE(o.reduce_only);
        EXPECT_EQ(o.tif, "Ioc");
        EXPECT_EQ(o.cloid, order_cloid(id).to_string());
        ASSERT_FALSE(engine.telemetry.empty());
        EXPECT_EQ(engine.telemetry[0].event, "exit_placed");
        EXPECT_EQ(engine.telemetry[0].order_type, "ioc_exit");
        EXPECT_EQ(engine.telemetry[0].reason, "TrailingStopHit { favorable_bps: 12.5 }");
        // The side is that of the position, "short", although the order itself buys. The price in
        // the record is the limit of 202.
        EXPECT_EQ(engine.telemetry[0].side, "short");
        EXPECT_DOUBLE_EQ(engine.telemetry[0].price, 202.0);
        EXPECT_TRUE(logs.contains(c.log)) << c.log;
        std::vector<OrderEvent> expected = c.applied;
        // Each kind of event has its own struct with an order_id, so the visitor sets the id
        // whichever kind is held.
        for (auto& e : expected) std::visit([&](auto& v) { v.order_id = id; }, e.kind);
        // A refused exit is applied to the engine within the same drain, and the manager's queue
        // stays empty. If the event were in both places the engine would handle it twice.
        EXPECT_EQ(engine.applied, expected);
        EXPECT_TRUE(orders.events().empty());
        EXPECT_EQ(orders.pending_exit.has_value(), c.kept_submitted);
        // Only the reduce-only refusal raises the doubt flag, because it suggests that the
        // position is not what the engine believes. Other refusals say nothing about the position.
        EXPECT_EQ(orders.position_in_doubt, std::string_view(c.name) == "reduce only");
        if (!c.kept_submitted) continue;
        EXPECT_TRUE(orders.pending_exit->submitted);
        // The acceptance time is stamped even when the outcome is unknown. The position check
        // counts its 10 s from the drain at T0.
        EXPECT_EQ(orders.pending_exit->accepted_at, T0);
        // Its fills complete it.
        orders.process_exit_fill(T0 + 500, 202.0, 0.01);
        EXPECT_EQ(orders.take_events(), (std::vector<OrderEvent>{OrderEvent{OrderEvent::ExitFilled{id, 202.0, 0.01, T0 + 500}}}));
    }
    // A long position sells 1 % below the last trade.
    orders.client = client;
    orders.pending_exit.reset();
    engine = FakeEngine{};
    engine.exiting_position = ExitingPosition{Direction::Long, 0.01, ExitReason::stop_loss()};
    intents.push_back(aggressive_exit(0.01));
    drain(T0);
    EXPECT_FALSE(sent().back().is_buy);
    EXPECT_EQ(sent().back().price, "198");
}

// An order the exchange refused cannot fill: it takes no place among the orders remembered to route
// late fills by, so a row of refused exits (one a second while the exchange refuses) never pushes
// out an entry whose late fill may still come.
TEST_F(OrderSubmissionTest, RefusedOrdersAreNotRemembered) {
    server.exchange().set_info_reply("clearinghouseState",
                                     {200, "application/json", account_state("BTC", "-0.01", "200.0")});
    // The resting answer gives the manager the exchange's order id 77, so the entry can later be
    // looked up by that id as well as by its client order id.
    server.exchange().push_statuses(R"([{"resting":{"oid":77}}])");
    intents.push_back(enter(Direction::Long, 100.0, 0.01));
    drain(T0);
    ASSERT_TRUE(orders.pending_entry);
    const std::uint64_t entry_id = orders.pending_entry->order_id;
    orders.pending_entry.reset();  // finalised: a late fill of it may still come
    const struct {
        const char* refusal;
    } refusals[] = {{"Order price too far from oracle"}, {"Reduce only order would increase position."}};
    std::uint64_t now = T0;
    for (const auto& r : refusals) {
        // Twice the capacity is enough to push out the entry if refused exits took places in that
        // memory. Both refusal texts are tried because they take different paths through the
        // manager.
        for (std::size_t i = 0; i < 2 * OrderManager::kRememberedOrders; ++i) {
            server.exchange().push_statuses(fmt::format(R"([{{"error":"{}"}}])", r.refusal));
            exiting_short();
            drain(now += 1'000'000);
            ASSERT_FALSE(orders.pending_exit) << r.refusal;
        }
        // The entry must be found by either name, first by client order id and then by exchange id
        // 77, since a late fill may be matched through one or the other.
        EXPECT_EQ(orders.named_order(order_cloid(entry_id), 0), NamedOrder::EarlierEntry) << r.refusal;
        EXPECT_EQ(orders.named_order(std::nullopt, 77), NamedOrder::EarlierEntry) << r.refusal;
    }
    // An exit the exchange accepted is remembered as before.
    server.exchange().push_statuses(R"([{"filled":{"totalSz":"0.01","avgPx":"202","oid":91}}])");
    exiting_short();
    drain(now += 1'000'000);
    // The id is read before the reset, which destroys the pending exit that holds it.
    const std::uint64_t exit_id = orders.pending_exit->order_id;
    orders.pending_exit.reset();
    EXPECT_EQ(orders.named_order(order_cloid(exit_id), 0), NamedOrder::EarlierExit);
}

// The check of an exit whose outcome is unknown reads the exchange's position and leaves it for the
// engine (which settles the exit with it); a check that cannot be answered drops the exit, which a
// reduce-only order can repeat without harm.
TEST_F(OrderSubmissionTest, AnExitLeftUnknownIsCheckedWithTheExchange) {
    struct Case {
        const char* name;
        RestReply account_reply;
        // A value of 0.0 is a real answer, "no position", and must be left for the engine like any
        // other. Only an empty optional stands for a query that failed.
        std::optional<double> word;  // the exchange's signed size left for the engine
    };
    const Case cases[] = {
        {"no position", {200, "application/json", account_state("BTC", "0.0", "100.0")}, 0.0},
        {"still a position", {200, "application/json", account_state("BTC", "-0.01", "100.0")}, -0.01},
        {"query fails", {200, "application/json", "[]"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.exchange().set_info_reply("clearinghouseState", c.account_reply);
        // The 502 leaves the outcome of the exit open, so it stays pending as submitted, which is
        // what makes it a candidate for the check.
        server.exchange().push_exchange_reply({502, "text/plain", "upstream"});
        orders.pending_exit.reset();
        orders.exchange_word.reset();
        exiting_short();
        drain(T0);
        ASSERT_TRUE(orders.pending_exit && orders.pending_exit->submitted);
        const std::uint64_t id = orders.pending_exit->order_id;
        EXPECT_FALSE(orders.exit_needs_verification(T0 + 9'999'999));
        // The check tests its own deadline, so calling it one microsecond before the 10 s are up
        // does nothing. Callers do not have to ask exit_needs_verification first.
        run(orders.verify_exit_timeout(T0 + 9'999'999));  // not yet: nothing asked
        EXPECT_FALSE(orders.exchange_word);
        const std::uint64_t now = T0 + 10'000'000;
        run(orders.verify_exit_timeout(now));
        if (c.word) {
            ASSERT_TRUE(orders.exchange_word);
            EXPECT_DOUBLE_EQ(orders.exchange_word->szi, *c.word);
            EXPECT_TRUE(orders.pending_exit) << "the engine settles the exit with the answer";
            EXPECT_TRUE(orders.take_events().empty());
        } else {
            EXPECT_FALSE(orders.exchange_word);
            EXPECT_FALSE(orders.pending_exit);
            // Dropping the exit is reported as an exchange reject, the same event as for a refused
            // exit. Here it waits in the manager's queue, since no drain is running to apply it.
            const std::vector<OrderEvent> dropped{OrderEvent{OrderEvent::OrderCancelled{id, CancelReason::ExchangeReject}}};
            EXPECT_EQ(orders.take_events(), dropped);
        }
    }
}

TEST_F(OrderSubmissionTest, AnExitWaitsForTheStrategyToBeExiting) {
    intents.push_back(aggressive_exit(0.01));
    drain(T0);
    // No new intent is pushed, yet the warning appears a second time. The unsent exit stays in the
    // manager and each drain tries it again, so it can go out once the strategy is exiting.
    drain(T0 + 1);
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    const auto messages = logs.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "exit_needs_submission but strategy not in Exiting state — skipping"),
              2);
    ASSERT_TRUE(orders.pending_exit);
    EXPECT_FALSE(orders.pending_exit->submitted);
}

TEST_F(OrderSubmissionTest, SignalOnlyModeSendsNothing) {
    engine.signal_only_flag = true;
    // One intent of each kind the drain handles here: an entry, an exit and a cancel. All three
    // must be consumed without reaching the exchange.
    intents = {enter(Direction::Long, 100.0, 0.5), aggressive_exit(0.5), OrderIntent{OrderIntent::CancelPending{}}};
    drain(T0);
    EXPECT_TRUE(intents.empty());
    EXPECT_TRUE(server.exchange().exchange_calls().empty());
    EXPECT_FALSE(orders.pending_entry);
    EXPECT_FALSE(orders.pending_exit);
    // Suppressed intents take no order id, and leave neither pending state nor telemetry behind.
    EXPECT_EQ(orders.next_order_id, kFirstId);
    EXPECT_TRUE(engine.telemetry.empty());
    // Counts one line per suppressed intent and also checks that the second field holds the time
    // of the drain.
    const auto events = logs.events();
    const auto suppressed = std::count_if(events.begin(), events.end(), [](const auto& e) {
        return e.message == "[signal_only] order intent suppressed" && e.target == kDrainLogTarget &&
               e.fields.at(1).value == std::to_string(T0);
    });
    EXPECT_EQ(suppressed, 3);
}

TEST_F(OrderSubmissionTest, OrphanSweepCancelsOnlyTheCoinsOrders) {
    const auto open_order = [](std::string_view coin, std::uint64_t oid) {
        return fmt::format(R"({{"coin":"{}","isPositionTpsl":false,"isTrigger":false,"limitPx":"29792.0","oid":{},)"
                           R"("orderType":"Limit","origSz":"5.0","reduceOnly":false,"side":"A","sz":"5.0",)"
                           R"("timestamp":1681247412573,"triggerCondition":"N/A","triggerPx":"0.0"}})",
                           coin, oid);
    };
    // Orders only on other coins: no cancel request, success.
    server.exchange().set_info_reply("frontendOpenOrders",
                                     {200, "application/json", "[" + open_order("ETH", 1) + "," + open_order("BTCX", 2) + "]"});
    auto none = run(orders.cancel_orphan_orders());
    EXPECT_TRUE(none.ok());
    EXPECT_TRUE(server.exchange().exchange_calls().empty());

    server.exchange().set_info_reply(
        "frontendOpenOrders",
        {200, "application/json", "[" + open_order("BTC", 12) + "," + open_order("ETH", 13) + "," + open_order("BTC", 11) + "]"});
    auto swept = run(orders.cancel_orphan_orders());
    EXPECT_TRUE(swept.ok());
    auto calls = server.exchange().exchange_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action_type, "cancel");
    // Orders 12 and 11 keep the sequence of the listing, and ETH's 13 is left out. The answers
    // depend on this sequence, because statuses are matched to orders by position.
    EXPECT_NE(calls[0].body.find(R"("cancels":[{"a":3,"o":12},{"a":3,"o":11}])"), std::string::npos) << calls[0].body;
    EXPECT_TRUE(logs.contains("cancelling orphan orders after position close", kManagerLogTarget));

    // The open-order listing set above stays in force, while pushed replies are used up one by
    // one. Each sweep that follows therefore tries to cancel 12 and 11 again and differs only in
    // the answer.
    server.exchange().push_exchange_reply({200, "application/json", R"({"status":"err","response":"no"})"});
    auto failed = run(orders.cancel_orphan_orders());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "failed to cancel orphan orders: no, ids: [12, 11]");

    // Per-order statuses are read: the orders the exchange did not cancel are named.
    server.exchange().push_statuses(R"(["success",{"error":"Order was never placed, already canceled, or filled."}])");
    auto partly = run(orders.cancel_orphan_orders());
    ASSERT_FALSE(partly.ok());
    EXPECT_EQ(partly.error(),
              "failed to cancel orphan orders: Order was never placed, already canceled, or filled., ids: [11]");
    // One status for two orders: 12 counts as cancelled, and 11, which has none, is reported as
    // failed instead of being assumed gone.
    server.exchange().push_statuses(R"(["success"])");
    auto short_answer = run(orders.cancel_orphan_orders());
    ASSERT_FALSE(short_answer.ok());
    EXPECT_EQ(short_answer.error(), "failed to cancel orphan orders: no status, ids: [11]");

    // An object where a list is expected must be an error. Taking it for an empty list would
    // report success with orders still open.
    server.exchange().set_info_reply("frontendOpenOrders", {200, "application/json", "{}"});
    auto unreadable = run(orders.cancel_orphan_orders());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().rfind("failed to query open orders: ", 0), 0u) << unreadable.error();

    // cancel_order: "success" is success; a refusal is the exchange's text with the id, a failure
    // the action error's text.
    EXPECT_TRUE(run(orders.cancel_order(order_cloid(5))).ok());
    server.exchange().push_statuses(R"([{"error":"Order was never placed, already canceled, or filled."}])");
    auto refused = run(orders.cancel_order(order_cloid(5)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Order was never placed, already canceled, or filled., ids: [" + order_cloid(5).to_string() + "]");
    server.exchange().push_exchange_reply({503, "text/plain", "down"});
    auto r = run(orders.cancel_order(order_cloid(5)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "HTTP 503 Service Unavailable body=down, ids: [" + order_cloid(5).to_string() + "]");
}

TEST_F(OrderSubmissionTest, ActionsInOneMillisecondTakeDistinctIncreasingNonces) {
    exiting_short();
    // The entry is put in front so that it is sent first. The checks below rely on the drain's two
    // orders being calls 0 and 1 and the five cancels calls 2 to 6.
    intents.insert(intents.begin(), enter(Direction::Long, 100.0, 0.5));
    drain(T0);  // the entry goes out, then the exit
    // Draws a nonce from the shared source between the two groups. If the manager had a counter of
    // its own, this value would not have to fall between the exit's nonce and that of the first
    // cancel.
    const std::uint64_t outside = quandrel::hypercore::utils::next_nonce();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(run(orders.cancel_order(order_cloid(5))).ok());
    const auto orders_sent = sent();
    ASSERT_EQ(orders_sent.size(), 7u);
    // The comparison is strict, so equal nonces fail too. With seven actions sent in quick
    // succession, a nonce taken straight from a millisecond clock could repeat.
    for (std::size_t i = 1; i < orders_sent.size(); ++i) EXPECT_LT(orders_sent[i - 1].nonce, orders_sent[i].nonce);
    // The order manager draws from the process-wide source.
    EXPECT_LT(orders_sent[1].nonce, outside);
    EXPECT_GT(orders_sent[2].nonce, outside);
}

}  // namespace
