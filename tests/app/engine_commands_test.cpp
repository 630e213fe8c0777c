// The engine control commands against a real application state, with a stand-in engine start.
#include "app/commands/engine.hpp"
#include "app/commands/invoke.hpp"
#include "app/commands/snapshot.hpp"
#include "app/commands/wallet.hpp"
#include "app/state.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "tests/app/fake_engine.hpp"
#include "tests/app/temp_dir.hpp"
#include "tests/app/test_keyring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace velmora_app {
namespace {

namespace rt = platform::rt;
namespace engine = commands::engine;
using kelvane::events::Event;
using testing::FakeEngine;
using testing::tick;

bool contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Polls a condition that another thread will make true, for up to 30 seconds. The condition is
// tried before the clock is read, so one that already holds returns without a sleep. It runs many
// times on the caller's thread, so it must be harmless to repeat and must take whatever locks it
// needs itself.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the stand-in engine start does: hands out runs of fake engines (keeping each run's event
// sender, so the run lasts until the test lets it go), or fails; optionally waits for a gate.
struct Starts {
    struct Run {
        std::shared_ptr<FakeEngine::Journal> journal;
        rt::Sender<Event> events;
        std::shared_ptr<rt::WatchSender<kelvane::telemetry::IndicatorSnapshot>> snapshots;  // the engine's side
        std::string coin;
        double max_leverage;
    };
    // Guards runs and calls, which the runtime's threads change. The three settings below are read
    // by fake_start without it, so a test sets them before the start that should see them.
    std::mutex m;
    std::vector<Run> runs;
    int calls = 0;
    std::optional<std::string> fail;             // the start's error message
    std::optional<rt::Receiver<bool>> gate;      // each start waits for one message first
    std::optional<std::uint64_t> throw_at;       // the engines' dispatch of this event throws

    // Needs at least one recorded run. The lock is released on return, and a later start may move
    // the vector's elements, so a test that goes on to start another run takes a copy first. A
    // copy also holds a further event sender, which keeps the run's channel open.
    Run& last() {
        std::lock_guard lk(m);
        return runs.back();
    }
    std::size_t run_count() {
        std::lock_guard lk(m);
        return runs.size();
    }
    int call_count() {
        std::lock_guard lk(m);
        return calls;
    }
};

// Stands in for the engine start: it counts the call, waits at the gate if there is one, then
// either fails or launches a fake engine and records the test's ends of its channels. The
// arguments are taken by value because the coroutine can outlive the call that made it.
rt::Task<quandrel::Fallible<engine_task::EngineRun>> fake_start(std::shared_ptr<Starts> starts, std::string coin,
                                                                 double max_leverage) {
    {
        // Counted before the gate, so a test can see that a start has arrived while it is still
        // waiting. The inner block lets the mutex go before the co_await; holding it across the
        // wait would block everyone who reads the counts.
        std::lock_guard lk(starts->m);
        ++starts->calls;
    }
    if (starts->gate) (void)co_await starts->gate->recv();
    // A failed start has been counted but leaves no run behind, so last() does not show it.
    if (starts->fail) co_return quandrel::Fallible<engine_task::EngineRun>::failure(*starts->fail);
    auto journal = std::make_shared<FakeEngine::Journal>();
    // Copied into the journal here, so changing throw_at later affects only the runs started after
    // that.
    journal->throw_at = starts->throw_at;
    auto [tx, rx] = rt::bounded<Event>(engine_task::kEventChannelCapacity);
    auto [snapshot_tx, snapshot_rx] = rt::watch(kelvane::telemetry::IndicatorSnapshot::initial());
    // The run gets the receiving ends and the test keeps the senders. The coin is passed as a copy
    // because it is still needed for the record below.
    auto run = engine_task::launch(std::make_unique<FakeEngine>(journal), std::move(rx), std::move(snapshot_rx), coin);
    {
        std::lock_guard lk(starts->m);
        // Recorded before the coroutine returns, so once a start has answered with success, last()
        // is its run.
        starts->runs.push_back(Starts::Run{
            journal, std::move(tx),
            std::make_shared<rt::WatchSender<kelvane::telemetry::IndicatorSnapshot>>(std::move(snapshot_tx)),
            std::move(coin), max_leverage});
    }
    co_return std::move(run);
}

class EngineCommandsTest : public ::testing::Test {
protected:
    // Gives each test its own database file and state. The checks here use EXPECT because Google
    // Test's fatal assertions return from the function, which a constructor does not allow. The
    // price channel's sender ends with the constructor; only the receiver stays in the state.
    EngineCommandsTest() {
        auto opened = Database::open(dir_.path() / "velmora.db");
        EXPECT_TRUE(opened) << opened.error().message;
        auto [tx, rx] = rt::watch<MidPrices>({});
        state_ = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(rx));
        // Runs each task handed to the application at once, on the calling thread, in place of a
        // window's event loop.
        core_->spawner = [](std::function<void()> task) { task(); };
        // The command table finds its state through the core, so call() and the direct helpers
        // below act on the same slot and database.
        core_->states.manage(state_);
    }

    // Start commands are refused until this has run, because the wallet check comes before all the
    // others. The stored address stays for the rest of the test.
    void save_master() { ASSERT_FALSE(commands::wallet::save_master_address(*state_->db, kMaster)); }

    // The starter owns a share of starts_, so it stays valid however long the start runs. It does
    // not use the database it is given.
    engine::EngineStarter starter() {
        return [starts = starts_](std::string coin, double max_leverage, std::shared_ptr<Database>) {
            return fake_start(starts, std::move(coin), max_leverage);
        };
    }
    // Blocks the calling thread until the command answers: nullopt means success, a text is the
    // refusal. Tests that need two commands under way at once call it from std::async threads.
    std::optional<std::string> start(double leverage, std::string coin = "BTC") {
        return rt::block_on(runtime_, engine::start_bot(app_, std::move(coin), leverage, starter()));
    }
    std::optional<std::string> stop() { return rt::block_on(runtime_, engine::stop_bot(*state_)); }
    std::optional<std::string> signal_only(bool enabled) {
        return rt::block_on(runtime_, engine::set_signal_only(*state_, enabled));
    }
    // Gives the same text as the command table does, with "null" for no snapshot, so both ways in
    // can be compared with one expected string.
    std::string live_snapshot() {
        const auto dto = rt::block_on(runtime_, commands::snapshot::get_live_snapshot(*state_));
        return dto ? commands::snapshot::to_json(*dto) : "null";
    }
    engine::BotStatus status() { return rt::block_on(runtime_, engine::get_status(*state_)); }
    // Looks at the slot under its own lock, so it waits while a start or stop holds it. A slot
    // that is not empty does not mean a live run: a dead run's handle counts as well.
    bool slot_empty() {
        return rt::block_on(runtime_, [](AppState& state) -> rt::Task<bool> {
            auto slot = co_await state.engine.lock();
            co_return !slot->has_value();
        }(*state_));
    }

    // One call through the command table; its answer, "error: " in front of a refusal.
    std::string call(const std::string& command, const std::string& args) {
        // Shared with the responder, since the answer may come from another thread after this
        // function has given up waiting.
        auto answer = std::make_shared<std::promise<std::string>>();
        platform::shell::Invocation inv{
            command, args, "main",
            platform::shell::Responder([answer](bool ok, std::string text) {
                answer->set_value((ok ? "" : "error: ") + text);
            }),
            app_};
        EXPECT_TRUE(commands::invoke_handler(inv));
        // Lets go of this function's part of the call before waiting, so that only what the
        // command itself kept is still alive.
        inv = platform::shell::Invocation{};
        auto future = answer->get_future();
        // Turns a command that does not answer into a plain mismatch in place of a test that
        // hangs.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
        return future.get();
    }

    static constexpr const char* kMaster = "0x1111111111111111111111111111111111111111";
    // Declared first and so destroyed last, after the state and the runs that use it. The state
    // likewise goes before the temporary directory that holds its database file.
    rt::Runtime runtime_{2};
    testing::TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<platform::shell::AppCore> core_ = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app_{core_};
    std::shared_ptr<Starts> starts_ = std::make_shared<Starts>();
};

// The rows share one fixture and a saved address stays saved, so the rows without a wallet must
// come first. The 500 row shows the order of the checks: both are wrong there, and the wallet is
// what gets reported.
TEST_F(EngineCommandsTest, StartRefusalsComeInCheckOrder) {
    struct Case {
        bool wallet;
        double leverage;
        std::optional<std::string> answer;
    };
    // Every comparison with NaN is false, so a range check written as "below 1 or above 200" would
    // let it through; its row pins that it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{false, 10.0, "no wallet configured: no master wallet address stored"},
             Case{false, 500.0, "no wallet configured: no master wallet address stored"},
             Case{true, 0.99, "invalid leverage: 0.99 (must be 1-200)"},
             Case{true, 200.5, "invalid leverage: 200.5 (must be 1-200)"},
             Case{true, -5.0, "invalid leverage: -5 (must be 1-200)"},
             Case{true, 250.0, "invalid leverage: 250 (must be 1-200)"},
             Case{true, 0.5, "invalid leverage: 0.5 (must be 1-200)"},
             Case{true, 0.0000001, "invalid leverage: 0.0000001 (must be 1-200)"},
             Case{true, 1e20, "invalid leverage: 100000000000000000000 (must be 1-200)"},
             Case{true, nan, "invalid leverage: NaN (must be 1-200)"},
             Case{true, 1.0, std::nullopt},
             Case{true, 200.0, std::nullopt},
         }) {
        SCOPED_TRACE(c.leverage);
        if (c.wallet) save_master();
        EXPECT_EQ(start(c.leverage), c.answer);
        // Both ends of the range are accepted. The run is stopped again, or the next accepted row
        // would be answered with "engine is already running".
        if (!c.answer) {
            EXPECT_EQ(starts_->last().max_leverage, c.leverage);
            EXPECT_EQ(stop(), std::nullopt);
        }
    }
    // Only the rows for 1 and 200 reached the starter; the refusals were all given before it.
    EXPECT_EQ(starts_->calls, 2);
}

TEST_F(EngineCommandsTest, OneRunAtATime) {
    save_master();
    EXPECT_EQ(start(10.0, "kPEPE"), std::nullopt);
    EXPECT_EQ(starts_->last().coin, "kPEPE");
    const auto running = status();
    EXPECT_TRUE(running.running);
    EXPECT_FALSE(running.signal_only);
    EXPECT_EQ(running.coin, "kPEPE");
    // Whole seconds, with room for one to pass between the start and the question.
    EXPECT_LE(running.uptime_secs, 1u);

    EXPECT_EQ(start(10.0, "ETH"), "engine is already running");
    // The second start was refused without calling the starter, so no second engine was built even
    // for a moment.
    EXPECT_EQ(starts_->calls, 1);
    EXPECT_EQ(status().coin, "kPEPE");
    // The running engine is untouched.
    EXPECT_TRUE(rt::block_on(runtime_, starts_->last().events.send(tick(3))));
    auto journal = starts_->last().journal;
    // One tick leaves two entries, one when its dispatch begins and one when it ends, so both are
    // waited for.
    ASSERT_TRUE(eventually([&] { return journal->entries().size() == 2; }));

    EXPECT_EQ(stop(), std::nullopt);
    // The stop answered once the loop had ended and released the engine.
    EXPECT_EQ(journal->entries().back(), "dropped");
    // After a stop nothing of the old run shows through, not even its coin; the status equals a
    // default one.
    EXPECT_EQ(status(), engine::BotStatus{});
    EXPECT_EQ(stop(), "engine is not running");
    EXPECT_EQ(signal_only(true), "engine is not running");
}

// A stop while the run's dispatch waits for the exchange's answer (to an exit, say) answers only
// once the loop has ended, however the dispatch ends; a start meanwhile waits for that end and
// then starts the next run, never one beside the old loop.
TEST_F(EngineCommandsTest, AStopWaitsForTheLoopAndAStartWaitsForTheStop) {
    save_master();
    struct Case {
        const char* name;
        bool dispatch_throws;  // else the exchange answers
    };
    for (const Case& c : {Case{"answered", false}, Case{"dispatch throws", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(start(10.0, "BTC"), std::nullopt);
        // Each round makes two starts, so this is 1 in the first round and 3 in the second.
        const int calls_before = starts_->call_count();
        // A copy, because the ETH start below adds to the vector and could move the element.
        auto old_run = starts_->last();
        auto [gate_tx, gate_rx] = rt::bounded<bool>(1);
        // The hold, the gate and the throw are all set before tick 1 is sent, since the engine
        // looks at them once the tick reaches it.
        old_run.journal->hold_at = 1;
        old_run.journal->gate.emplace(std::move(gate_rx));
        if (c.dispatch_throws) old_run.journal->throw_at = 1;
        std::optional<int> starts_when_dropped;
        // Notes how many starts had been made at the moment the old engine was destroyed. It
        // writes to a local of this round, which works because the stop is waited for before the
        // round ends.
        old_run.journal->on_drop = [&] {
            std::lock_guard lk(starts_->m);
            starts_when_dropped = starts_->calls;
        };
        EXPECT_TRUE(rt::block_on(runtime_, old_run.events.send(tick(1))));
        // From here the dispatch is known to be held at the gate, so the stop below really meets a
        // busy loop.
        ASSERT_TRUE(eventually([&] { return contains(old_run.journal->entries(), "dispatch 1"); }));

        auto stopping = std::async(std::launch::async, [&] { return stop(); });
        // The stop has sent Stop and let the handle go (with it the snapshot's only receiver).
        ASSERT_TRUE(eventually([&] { return old_run.snapshots->is_closed(); }));
        // Launched only now so that the stop is sure to have come first; an earlier start could
        // find the old run still in the slot and be refused.
        auto starting = std::async(std::launch::async, [&] { return start(10.0, "ETH"); });
        // A check that something does not happen needs some time to pass; the stop has had those
        // 50 milliseconds too, so for it a look without waiting is enough.
        EXPECT_EQ(starting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        EXPECT_EQ(starts_->call_count(), calls_before);

        EXPECT_TRUE(rt::block_on(runtime_, gate_tx.send(true)));  // the exchange answers
        EXPECT_EQ(stopping.get(), std::nullopt);
        EXPECT_TRUE(contains(old_run.journal->entries(), "dropped"));
        EXPECT_EQ(starting.get(), std::nullopt);
        // Compared as an optional, so the check also fails if the engine was not destroyed at all.
        // A start that ran beside the old loop would have made it one more than calls_before.
        EXPECT_EQ(starts_when_dropped, calls_before) << "the next run started before the old loop had ended";
        EXPECT_EQ(starts_->call_count(), calls_before + 1);
        const auto now = status();
        EXPECT_TRUE(now.running);
        EXPECT_EQ(now.coin, "ETH");
        EXPECT_EQ(stop(), std::nullopt);
    }
}

// A stop while the run's dispatch waits for the exchange's answer to an exit, with trades and
// ticks queued behind it: once the answer is in, the loop takes the Stop before any of them, so no
// order can follow the stop. Every time, not most times.
TEST_F(EngineCommandsTest, NothingIsDispatchedAfterAStop) {
    save_master();
    kelvane::events::ExternalEvent::Trade trade;
    trade.price = 100.0;
    trade.size = 0.1;
    // Repeated because the outcome could depend on how the threads happen to run; a single pass
    // could succeed by luck.
    for (int repeat = 0; repeat < 100; ++repeat) {
        SCOPED_TRACE(repeat);
        ASSERT_EQ(start(10.0), std::nullopt);
        auto run = starts_->last();
        auto [gate_tx, gate_rx] = rt::bounded<bool>(1);
        run.journal->hold_at = 1;
        run.journal->gate.emplace(std::move(gate_rx));
        ASSERT_TRUE(rt::block_on(runtime_, run.events.send(tick(1))));
        ASSERT_TRUE(eventually([&] { return contains(run.journal->entries(), "dispatch 1"); }));
        // Fills the queue with 20 events behind the held dispatch: ticks for the odd numbers 3 to
        // 21, trades for the even ones 2 to 20. try_send does not wait, and each must fit, as
        // nothing is being taken from the channel meanwhile.
        for (std::uint64_t ts = 2; ts <= 21; ++ts)
            ASSERT_TRUE(run.events.try_send(ts % 2 ? tick(ts) : Event{kelvane::events::ExternalEvent{trade}}));

        auto stopping = std::async(std::launch::async, [&] { return stop(); });
        // The stop has sent Stop and let the handle go (with it the snapshot's only receiver).
        EXPECT_TRUE(eventually([&] { return run.snapshots->is_closed(); }));
        EXPECT_TRUE(rt::block_on(runtime_, gate_tx.send(true)));  // the exchange answers
        EXPECT_EQ(stopping.get(), std::nullopt);
        // The whole journal is compared, and each run has a new one, so a single further dispatch
        // would show up here.
        EXPECT_EQ(run.journal->entries(),
                  (std::vector<std::string>{"dispatch 1", "dispatched 1", "final_report", "run_end", "dropped"}));
    }
}

// A failed start must release the slot's lock and leave nothing in it; the second start, with
// nothing else changed, shows that the state is still usable.
TEST_F(EngineCommandsTest, FailedStartLeavesTheSlotEmpty) {
    save_master();
    starts_->fail = "info";
    EXPECT_EQ(start(5.0), "failed to start engine: info");
    EXPECT_TRUE(slot_empty());
    starts_->fail.reset();
    EXPECT_EQ(start(5.0), std::nullopt);
    EXPECT_EQ(stop(), std::nullopt);
}

TEST_F(EngineCommandsTest, SignalOnlyIsRecordedOnceTheLoopTookTheCommand) {
    save_master();
    EXPECT_EQ(start(20.0), std::nullopt);
    // Set up after the start, so it holds only what is logged from the first signal_only command
    // on.
    platform::log::Capture capture;
    EXPECT_EQ(signal_only(true), std::nullopt);
    EXPECT_TRUE(status().signal_only);
    auto journal = starts_->last().journal;
    // The message comes from the engine's side on another thread, so it is waited for and not
    // expected at once.
    ASSERT_TRUE(eventually([&] { return capture.contains("signal_only mode changed", "kelvane::engine::dispatch"); }));
    EXPECT_EQ(signal_only(false), std::nullopt);
    EXPECT_FALSE(status().signal_only);
    EXPECT_EQ(stop(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return journal->entries().back() == "dropped"; }));
    // The journal shows both switches reached the engine in the order they were given, ahead of
    // the closing entries.
    EXPECT_EQ(journal->entries(),
              (std::vector<std::string>{"signal_only true", "signal_only false", "final_report", "run_end", "dropped"}));
    // The commands themselves log nothing.
    for (const auto& e : capture.events()) EXPECT_NE(e.target, "velmora_app::commands::engine");
}

// A loop task that ends abnormally keeps its handle in the slot, but the run is over: it is not
// reported as running and a new start replaces it.
TEST_F(EngineCommandsTest, ADeadRunIsNotShownAsRunning) {
    save_master();
    // Must be set before the start, which copies it into the run's journal.
    starts_->throw_at = 7;
    EXPECT_EQ(start(10.0, "SOL"), std::nullopt);
    auto dead = starts_->last();
    EXPECT_TRUE(rt::block_on(runtime_, dead.events.send(tick(7))));
    // The test's own sender is still held, so a closed channel means that the receiving loop has
    // gone. The status is polled separately because the task may be seen as ended slightly later.
    ASSERT_TRUE(eventually([&] { return dead.events.is_closed(); }));
    ASSERT_TRUE(eventually([&] { return !status().running; }));
    EXPECT_EQ(status(), engine::BotStatus{});
    EXPECT_FALSE(slot_empty());
    // The text differs from "engine is not running": the handle is still in the slot, so the
    // command gets as far as sending and finds the channel closed.
    EXPECT_EQ(signal_only(true), "engine channel closed");

    // Cleared first, or the ETH run would be set to throw at 7 as well.
    starts_->throw_at.reset();
    EXPECT_EQ(start(10.0, "ETH"), std::nullopt);
    EXPECT_EQ(starts_->calls, 2);
    EXPECT_TRUE(status().running);
    EXPECT_EQ(status().coin, "ETH");
    EXPECT_EQ(stop(), std::nullopt);

    // And stop_bot still clears a dead run's handle.
    starts_->throw_at = 7;
    EXPECT_EQ(start(10.0, "SOL"), std::nullopt);
    EXPECT_TRUE(rt::block_on(runtime_, starts_->last().events.send(tick(7))));
    ASSERT_TRUE(eventually([&] { return !status().running; }));
    // Stopping a dead run counts as success, since there was a handle to clear; the next stop
    // finds the slot empty and is refused.
    EXPECT_EQ(stop(), std::nullopt);
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(stop(), "engine is not running");
}

TEST_F(EngineCommandsTest, ARunThatEndsByItselfEmptiesTheSlot) {
    save_master();
    EXPECT_EQ(start(10.0), std::nullopt);
    // Replaces the recorded sender with an empty one, closing the channel so that the loop ends
    // normally. No copy of the run is taken in this test, since its sender would keep the channel
    // open. Unlike a dispatch that throws, this end also clears the slot.
    starts_->last().events = rt::Sender<Event>();
    ASSERT_TRUE(eventually([&] { return slot_empty(); }));
    EXPECT_FALSE(status().running);
    EXPECT_EQ(start(10.0), std::nullopt);
    EXPECT_EQ(stop(), std::nullopt);
}

TEST_F(EngineCommandsTest, CommandsWaitForAStartInProgress) {
    save_master();
    auto [gate_tx, gate_rx] = rt::bounded<bool>(2);
    starts_->gate.emplace(std::move(gate_rx));
    auto first = std::async(std::launch::async, [&] { return start(3.0, "BTC"); });
    // The call is counted before the gate, so a count of 1 means the first start is inside the
    // starter and holding the slot.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(starts_->m);
        return starts_->calls == 1;
    }));
    // These two now queue behind the first start. Whichever of them goes first, the answers are
    // the same: the run is BTC's and the ETH start is refused.
    auto second = std::async(std::launch::async, [&] { return start(3.0, "ETH"); });
    auto polled = std::async(std::launch::async, [&] { return status(); });
    // Before either start is answered, the wallet and leverage checks still answer at once.
    EXPECT_EQ(start(0.5), "invalid leverage: 0.5 (must be 1-200)");
    // Reading the status needs the slot too, so it has no answer while the start is held.
    EXPECT_EQ(polled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // One message is enough: only the first start reaches the gate, and the count below stays at
    // 1.
    EXPECT_TRUE(rt::block_on(runtime_, gate_tx.send(true)));
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), "engine is already running");
    const auto seen = polled.get();
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.coin, "BTC");
    EXPECT_EQ(starts_->calls, 1);
    EXPECT_EQ(stop(), std::nullopt);
}

// Sends the commands as the page would, as JSON text, and pins the exact wording of answers and
// argument errors. Arguments are checked before the command runs: a bad "enabled" is reported
// although no engine is running, and a missing maxLeverage although no wallet is stored.
TEST_F(EngineCommandsTest, ThroughTheCommandTable) {
    struct Case {
        const char* command;
        const char* args;
        const char* answer;
    };
    for (const Case& c : {
             Case{"get_status", "{}", "{\"running\":false,\"signal_only\":false,\"coin\":\"\",\"uptime_secs\":0}"},
             Case{"stop_bot", "{}", "error: engine is not running"},
             Case{"set_signal_only", "{\"enabled\":true}", "error: engine is not running"},
             Case{"set_signal_only", "{\"enabled\":1}",
                  "error: invalid args `enabled` for command `set_signal_only`: invalid type: integer `1`, expected a "
                  "boolean"},
             Case{"start_bot", "{\"coin\":\"BTC\",\"maxLeverage\":10}",
                  "error: no wallet configured: no master wallet address stored"},
             Case{"start_bot", "{\"coin\":\"BTC\"}",
                  "error: invalid args `maxLeverage` for command `start_bot`: command start_bot missing required key "
                  "maxLeverage"},
         }) {
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    }
    save_master();
    EXPECT_EQ(call("start_bot", "{\"coin\":\"BTC\",\"maxLeverage\":250}"),
              "error: invalid leverage: 250 (must be 1-200)");
    // The program's own engine start, stopped before it reaches the exchange by a trading key that
    // does not parse (no key is stored in the private test keyring; elsewhere the user's own
    // keyring could hold one, so the check runs only there).
    if (testing::in_private_keyring()) {
        // The overlay is put back right after the call, so the key does not reach the tests that
        // follow in the same process.
        platform::env::set_overlay({{"PRIVATE_KEY", "not a key"}});
        EXPECT_EQ(call("start_bot", "{\"coin\":\"BTC\",\"maxLeverage\":10}"),
                  "error: failed to start engine: PRIVATE_KEY must be a valid hex private key");
        platform::env::set_overlay({});
    }
    EXPECT_TRUE(slot_empty());

    // Started with the fake engine through the fixture, then driven through the table, which shows
    // that both use the same slot.
    EXPECT_EQ(start(10.0, "BTC"), std::nullopt);
    // A command that succeeds without a value is answered with JSON null.
    EXPECT_EQ(call("set_signal_only", "{\"enabled\":true}"), "null");
    EXPECT_EQ(call("get_status", "{}"), "{\"running\":true,\"signal_only\":true,\"coin\":\"BTC\",\"uptime_secs\":0}");
    EXPECT_EQ(call("stop_bot", "{}"), "null");
    EXPECT_EQ(call("get_status", "{}"), "{\"running\":false,\"signal_only\":false,\"coin\":\"\",\"uptime_secs\":0}");
}

// Pins the field order and the number format too: the measured values keep a decimal part even
// when whole, while timestamp, quality and leading_pts are plain integers.
constexpr const char* kInitialSnapshot =
    "{\"timestamp\":0,\"rsi14_1m\":50.0,\"rsi14_5m\":50.0,\"rsi14_15m\":50.0,\"rsi14_30m\":50.0,\"amro\":0.0,"
    "\"vpin\":0.0,\"obi\":0.0,\"cdm\":0.0,\"wfi\":0.0,\"flow_imbalance\":0.0,\"smart_money\":0.0,"
    "\"volatility_regime\":\"Low\",\"trend_filter\":\"Ranging\",\"direction\":\"Flat\",\"quality\":0,"
    "\"leading_pts\":0,\"position_state\":\"no_position\",\"position_direction\":\"Flat\",\"entry_price\":null,"
    "\"favorable_bps\":null,\"last_price\":0.0,\"equity\":0.0}";

// Follows the live snapshot from an empty slot, through the initial and published values, to the
// stop. The published numbers mostly differ from each other, so two fields swapped in the
// conversion would show.
TEST_F(EngineCommandsTest, LiveSnapshotFollowsTheSlot) {
    EXPECT_EQ(live_snapshot(), "null");
    EXPECT_EQ(call("get_live_snapshot", "{}"), "null");
    save_master();
    EXPECT_EQ(start(10.0), std::nullopt);
    EXPECT_EQ(live_snapshot(), kInitialSnapshot);
    // An argument the command does not know is ignored.
    EXPECT_EQ(call("get_live_snapshot", "{\"extra\":1}"), kInitialSnapshot);

    using kelvane::delta::Direction;
    using kelvane::engine::setups::TrendFilter;
    using kelvane::processors::VolRegime;
    auto published = kelvane::telemetry::IndicatorSnapshot::initial();
    published.timestamp = 1'765'000'000'123'456;
    // JSON has no form for NaN or the infinities, so all three are expected as null.
    published.rsi14_1m = std::numeric_limits<double>::quiet_NaN();
    published.rsi14_5m = 61.25;
    published.rsi14_15m = std::numeric_limits<double>::infinity();
    published.rsi14_30m = -std::numeric_limits<double>::infinity();
    published.amro.amro_value = 72.5;
    published.vpin.vpin_rolling = 0.4;
    published.obi.obi_weighted_imbalance = -0.125;
    published.cdm.cdm_momentum = 1.5;
    published.wallet_flow.wfi_smart_flow = 2.0;
    // Goes out as smart_money, while wfi takes its value from wfi_smart_flow.
    published.wallet_flow.wfi_divergence = -3.0;
    published.flow.flow_imb_1m = 0.625;
    published.vol_regime = VolRegime::Medium;
    published.evaluation.trend_filter = TrendFilter::StructuralUp;
    published.evaluation.direction = Direction::Long;
    published.evaluation.setup = kelvane::engine::setups::Setup{"a,b,c", Direction::Long};
    published.evaluation.setup->amplifiers = 3;
    published.position_state = kelvane::telemetry::kOpen;
    published.position_direction = Direction::Short;
    // Zero is a real value here and must come out as 0.0, not null; entry_price is left unset and
    // does come out as null, even with an open position.
    published.favorable_bps = 0.0;
    published.price = 97000.5;
    published.equity = 1234.0;
    auto snapshots = starts_->last().snapshots;
    // A watch channel keeps only the newest value, so the next poll sees this one.
    snapshots->send(published);
    EXPECT_EQ(live_snapshot(),
              "{\"timestamp\":1765000000123456,\"rsi14_1m\":null,\"rsi14_5m\":61.25,\"rsi14_15m\":null,"
              "\"rsi14_30m\":null,\"amro\":72.5,\"vpin\":0.4,\"obi\":-0.125,\"cdm\":1.5,\"wfi\":2.0,"
              "\"flow_imbalance\":0.625,\"smart_money\":-3.0,\"volatility_regime\":\"Medium\","
              "\"trend_filter\":\"StructuralUp\",\"direction\":\"Long\",\"quality\":3,\"leading_pts\":3,"
              "\"position_state\":\"open\",\"position_direction\":\"Short\",\"entry_price\":null,"
              "\"favorable_bps\":0.0,\"last_price\":97000.5,\"equity\":1234.0}");

    // Only the exact text "no_position" leaves favorable_bps out.
    struct Case {
        std::string_view state;
        const char* favorable;
    };
    static constexpr std::string_view kOdd = "No_position";
    for (const Case& c : {Case{kelvane::telemetry::kEntering, "-2.5"}, Case{kelvane::telemetry::kExiting, "-2.5"},
                          Case{kelvane::telemetry::kNoPosition, "null"}, Case{kOdd, "-2.5"}}) {
        // kOdd differs from the exact text only in its capital letter and is treated as a
        // position; kNoPosition drops the value although it is set to -2.5.
        published.position_state = c.state;
        published.favorable_bps = -2.5;
        snapshots->send(published);
        const auto dto = commands::snapshot::to_json(commands::snapshot::to_dto(published));
        // The comma in the searched text ends the number, so -2.5 cannot match the front of a
        // longer one.
        EXPECT_NE(dto.find(std::string("\"favorable_bps\":") + c.favorable + ","), std::string::npos) << c.state;
        EXPECT_EQ(live_snapshot(), dto);
    }
    // Reading never marks the value as seen (the telemetry writer's own receiver is separate, but
    // a poll must not swallow a change either way).
    auto receiver = snapshots->subscribe();
    // Sent after subscribing, so this receiver has a change it has not seen; the poll in between
    // must leave it that way.
    snapshots->send(published);
    (void)live_snapshot();
    EXPECT_TRUE(receiver.has_changed());

    struct Names {
        VolRegime regime;
        TrendFilter trend;
        Direction direction;
        const char *regime_name, *trend_name, *direction_name;
    };
    // Covers the values the published snapshot above did not use; Medium, StructuralUp and Long
    // were checked there.
    for (const Names& n : {Names{VolRegime::Low, TrendFilter::Ranging, Direction::Flat, "Low", "Ranging", "Flat"},
                           Names{VolRegime::High, TrendFilter::StructuralDown, Direction::Short, "High",
                                 "StructuralDown", "Short"}}) {
        EXPECT_EQ(commands::snapshot::variant_name(n.regime), n.regime_name);
        EXPECT_EQ(commands::snapshot::variant_name(n.trend), n.trend_name);
        EXPECT_EQ(commands::snapshot::variant_name(n.direction), n.direction_name);
    }

    EXPECT_EQ(stop(), std::nullopt);
    EXPECT_EQ(live_snapshot(), "null");
}

TEST_F(EngineCommandsTest, ADeadRunKeepsItsLastSnapshot) {
    save_master();
    starts_->throw_at = 1;
    EXPECT_EQ(start(10.0), std::nullopt);
    auto run = starts_->last();
    auto published = kelvane::telemetry::IndicatorSnapshot::initial();
    published.timestamp = 42;
    // Published before the tick that ends the run, so it is the last value the run leaves.
    run.snapshots->send(published);
    EXPECT_TRUE(rt::block_on(runtime_, run.events.send(tick(1))));
    ASSERT_TRUE(eventually([&] { return !status().running; }));
    // The test holds the sender twice, in this copy and in the record, and both must go before it
    // is destroyed.
    run.snapshots.reset();
    starts_->last().snapshots.reset();  // the engine, and with it the snapshot sender, is gone
    // The value is still readable with its sender gone, because the dead run's handle keeps the
    // receiver. Only the stop, which clears that handle, makes the answer null.
    EXPECT_EQ(live_snapshot().rfind("{\"timestamp\":42,", 0), 0u);
    EXPECT_EQ(stop(), std::nullopt);
    EXPECT_EQ(live_snapshot(), "null");
}

}  // namespace
}  // namespace velmora_app
