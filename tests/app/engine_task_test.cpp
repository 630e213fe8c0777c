// The engine configuration of a run, the engine loop and the exit watcher, with a stand-in engine.
#include "app/engine_task.hpp"
#include "app/state.hpp"
#include "platform/log.hpp"
#include "tests/app/fake_engine.hpp"
#include "tests/app/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora_app {
namespace {

namespace rt = platform::rt;
using kelvane::config::EngineConfig;
using kelvane::events::Event;
using testing::FakeEngine;
using testing::tick;

// Waits (generously) until `done` holds; false when it never does.
template <class F>
bool eventually(F done) {
    // The steady clock is not moved by changes to the system time, so the 30 s limit stays a true
    // span. It costs time only when a test is about to fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        // `done` is asked before the clock is read, so a condition that already holds returns at
        // once without a sleep.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Entries are compared whole, so "dispatch 1" is found neither in "dispatched 1" nor in "dispatch
// 10". Tests rely on this to tell a dispatch that has begun from one that has ended.
bool contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The captured messages of one target, in order.
std::vector<std::string> messages_of(const platform::log::Capture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& e : capture.events()) {
        // The target must be equal, not merely a prefix, which keeps the loop's own lines apart
        // from those logged under "kelvane::engine::dispatch".
        if (e.target == target) out.push_back(e.message);
    }
    return out;
}

// Each distance is a fixed number divided by the leverage: 1000 for the stop, 3200 for the
// take-profit, 2200 for the trend stop. At 2.5 that gives 400, 1280 and 880 bps. The comparisons
// are exact, so the rows for 3.0 and 199.5, whose quotients do not come out even, fail on any
// rounding.
TEST(EngineConfigOfRun, ExitDistancesFollowTheLeverageUnrounded) {
    struct Case {
        double leverage;
        double stop_bps, tp_bps, trend_stop_bps;
        const char* logged_leverage;
    };
    for (const Case& c : {
             Case{1.0, 1000.0, 3200.0, 2200.0, "1.0"},
             Case{2.0, 500.0, 1600.0, 1100.0, "2.0"},
             Case{2.5, 400.0, 1280.0, 880.0, "2.5"},
             Case{3.0, 1000.0 / 3.0, 3200.0 / 3.0, 2200.0 / 3.0, "3.0"},
             Case{10.0, 100.0, 320.0, 220.0, "10.0"},
             Case{50.0, 20.0, 64.0, 44.0, "50.0"},
             Case{199.5, 1000.0 / 199.5, 3200.0 / 199.5, 2200.0 / 199.5, "199.5"},
             Case{200.0, 5.0, 16.0, 11.0, "200.0"},
         }) {
        SCOPED_TRACE(c.leverage);
        // A new capture for each case, opened before the call, makes the count of one event below
        // mean one event per call.
        platform::log::Capture capture;
        const EngineConfig config = engine_task::engine_config(c.leverage);
        EXPECT_EQ(config.max_leverage, c.leverage);
        EXPECT_EQ(config.stop_bps, c.stop_bps);
        EXPECT_EQ(config.tp_bps, c.tp_bps);
        EXPECT_EQ(config.trend_stop_bps, c.trend_stop_bps);

        const auto events = capture.events();
        // Stops the test here on a wrong count, because the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, platform::log::Level::Info);
        EXPECT_EQ(events[0].target, "velmora_app::engine_task");
        EXPECT_EQ(events[0].message, "derived exit config from leverage");
        // The loop below reads four fields by position, so their number and order are both part of
        // what is checked.
        ASSERT_EQ(events[0].fields.size(), 4u);
        const char* names[] = {"max_leverage", "stop_bps", "tp_bps", "trend_stop_bps"};
        const double values[] = {c.leverage, c.stop_bps, c.tp_bps, c.trend_stop_bps};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(events[0].fields[i].name, names[i]);
            // The logged text is parsed back and compared exactly. It must therefore carry enough
            // digits to restore a value such as 1000/3, not a shortened 333.33.
            EXPECT_EQ(std::stod(events[0].fields[i].value), values[i]) << names[i];
        }
        // Parsing would accept "1" as well as "1.0", so the text itself is compared to hold the
        // decimal point on whole leverages.
        EXPECT_EQ(events[0].fields[0].value, c.logged_leverage);
    }
}

// The table is read at leverage 10 alone. That the values stay the same at another leverage is
// left to RunsDifferOnlyInTheLeverageAndItsDistances, which compares 7 with 20.
TEST(EngineConfigOfRun, EveryOtherValueIsTheDefaultWhateverTheLeverage) {
    const EngineConfig config = engine_task::engine_config(10.0);
    struct Case {
        // Just the label printed on a failure. It need not match the field read beside it:
        // "trail_tight_distance_bps" stands next to tight_trail_distance_bps.
        const char* name;
        double value;
        double expected;
    };
    // Integers and switches are cast to double so that one row type serves the whole table. Counts
    // of this size are exact in a double, and a switch that is off reads as 0.
    for (const Case& c : {
             Case{"maker_fee_rate", config.maker_fee, 0.000144},
             Case{"taker_fee_rate", config.taker_fee, 0.000432},
             Case{"equity_fraction", config.equity_fraction, 0.98},
             Case{"min_signal_hold_us", double(config.min_signal_hold_us), 5'000'000},
             Case{"max_entry_velocity_bps", config.max_entry_velocity_bps, 0.4},
             Case{"exit_cooldown_us", double(config.exit_cooldown_us), 30'000'000},
             Case{"reversal_cooldown_us", double(config.reversal_cooldown_us), 120'000'000},
             Case{"obi_ema_span", config.obi_ema_span, 100.0},
             Case{"trail_activate_bps", config.trail_activation_bps, 10.0},
             Case{"trail_distance_bps", config.trail_distance_bps, 10.0},
             Case{"trail_tighten_bps", config.trail_tighten_bps, 50.0},
             Case{"trail_tight_distance_bps", config.tight_trail_distance_bps, 5.0},
             Case{"strength_half_life_secs", config.strength_half_life_secs, 3.0},
             Case{"velocity_tighten_level", config.velocity_tighten_threshold, 0.3},
             Case{"velocity_tight_trail_bps", config.velocity_trail_distance_bps, 8.0},
             Case{"velocity_exit_level", config.velocity_exit_threshold, 0.5},
             Case{"velocity_exit_max_strength", config.strength_exit_floor, 4.0},
             Case{"losing_exit_min_secs", config.losing_exit_min_secs, 60.0},
             Case{"losing_exit_max_bps", config.losing_exit_max_bps, 0.0},
             Case{"velocity_exit_min_secs", config.velocity_exit_min_secs, 180.0},
             Case{"bracket_modify_interval_ms", double(config.bracket_reprice_interval_ms), 500},
             Case{"velocity_exits_enabled", double(config.velocity_exits_enabled), 0},
             Case{"bracket_sync_enabled", double(config.exchange_brackets_enabled), 0},
             Case{"large_wallet_avg_notional", config.wallet_flow.smart_money_min_avg_notional, 50'000.0},
             Case{"small_wallet_avg_notional", config.wallet_flow.retail_max_avg_notional, 5'000.0},
             Case{"large_trade_notional", config.wallet_flow.whale_trade_notional, 50'000.0},
             Case{"large_trade_share_level", config.wallet_flow.whale_active_rate, 0.1},
             Case{"cdm window_volume", config.cdm.window_volume, 0.1},
             Case{"momentum_windows", double(config.cdm.momentum_lookback), 5},
             Case{"divergence_hold_windows", double(config.cdm.divergence_hold_windows), 6},
             Case{"bucket_volume", config.vpin.bucket_volume, 0.1},
             Case{"informed_rank", config.vpin.percentile_level, 0.8},
             Case{"rank_window_secs", double(config.vpin.percentile_window_secs), 1800},
             Case{"cdm_flip_min_change", config.setup.cdm_flip_max_jump, 1.5},
             Case{"cdm_momentum_level", config.setup.cdm_momentum_threshold, 0.45},
             Case{"cdm_extreme_level", config.setup.cdm_recovery_z, 1.0},
             Case{"trend_down_flow_level", config.setup.trend_flow_down, 0.44},
             Case{"trend_up_flow_level", config.setup.trend_flow_up, 0.56},
             Case{"trend_down_exit_flow_level", config.setup.trend_flow_down_exit, 0.52},
             Case{"trend_up_exit_flow_level", config.setup.trend_flow_up_exit, 0.48},
             Case{"vpin_direction_level", config.setup.vpin_directional_threshold, 0.3},
             Case{"large_trade_ema_level", config.setup.whale_rate_threshold, 0.1},
             Case{"flow_latch_on_level", config.setup.flow_enter, 0.72},
             Case{"flow_extreme_level", config.setup.flow_heavy, 0.82},
             Case{"flow_latch_off_level", config.setup.flow_exit, 0.68},
             Case{"trend_up_exit_momentum", config.setup.trend_velocity_up_exit, -0.3},
             Case{"trend_down_exit_momentum", config.setup.trend_velocity_down_exit, 0.3},
             Case{"cdm_divergence_min", config.setup.cdm_divergence_min_z, 0.5},
             Case{"setup_param_23", config.setup.obi_velocity_threshold, 0.007},
             Case{"flow_ema_half_life_secs", config.setup.trend_flow_half_life_secs, 60.0},
             Case{"trend_momentum_level", config.setup.trend_velocity_threshold, 0.15},
             Case{"momentum_ema_half_life_secs", config.setup.trend_velocity_half_life_secs, 120.0},
             Case{"rsi_extreme_overbought", config.setup.rsi_extreme_overbought, 75.0},
             Case{"rsi_overbought", config.setup.rsi_overbought, 70.0},
             Case{"rsi_short_bias_level", config.setup.rsi_overbought_soft, 65.0},
             Case{"rsi_extreme_oversold", config.setup.rsi_extreme_oversold, 25.0},
             Case{"rsi_oversold", config.setup.rsi_oversold, 30.0},
             Case{"rsi_long_bias_level", config.setup.rsi_oversold_soft, 35.0},
             Case{"trend_min_dwell_secs", config.setup.trend_min_dwell_secs, 30.0},
             Case{"trend_invalidation_bps", config.setup.trend_reversal_bps, 80.0},
             Case{"max_spread_bps", config.setup.max_spread_bps, 5.0},
             Case{"trend_change_guard_secs", config.setup.trend_change_cooldown_secs, 60.0},
             Case{"price_history_len", double(config.setup.price_history_len), 14'400},
         }) {
        EXPECT_EQ(c.value, c.expected) << c.name;
    }
    // The entry timeout is a constant of engine_task rather than a field of the configuration, so
    // the table cannot cover it. In microseconds, 30'000'000 is 30 s.
    EXPECT_EQ(engine_task::kEntryTimeoutUs, 30'000'000u);
}

TEST(EngineConfigOfRun, RunsDifferOnlyInTheLeverageAndItsDistances) {
    platform::log::Capture capture;
    // Two calls with the same leverage must give equal configurations, so nothing may be carried
    // over from one call to the next.
    EXPECT_EQ(engine_task::engine_config(7.0), engine_task::engine_config(7.0));
    EngineConfig other = engine_task::engine_config(20.0);
    const EngineConfig seven = engine_task::engine_config(7.0);
    EXPECT_NE(other, seven);
    // Overwrites the leverage and the three distances derived from it. If another compared field
    // also depended on the leverage, the two configurations would still differ at the last check.
    other.max_leverage = seven.max_leverage;
    other.stop_bps = seven.stop_bps;
    other.tp_bps = seven.tp_bps;
    other.trend_stop_bps = seven.trend_stop_bps;
    EXPECT_EQ(other, seven);
}

// One run of the loop with a stand-in engine; the test holds the event sender.
class EngineLoopTest : public ::testing::Test {
protected:
    // Builds the event channel but starts no loop, so a test can still set up the journal or queue
    // events before the engine runs.
    EngineLoopTest() {
        auto [tx, rx] = rt::bounded<Event>(engine_task::kEventChannelCapacity);
        event_tx_ = std::move(tx);
        event_rx_ = std::move(rx);
        // When the engine goes, both receivers must already be gone.
        journal_->on_drop = [this] {
            journal_->add(event_tx_.is_closed() ? "events closed" : "events open");
            // An empty handle_ also counts as closed. That covers the test that drops the handle
            // and the one that spawns engine_loop with a command channel of its own.
            journal_->add(!handle_ || handle_->cmd_tx.is_closed() ? "commands closed" : "commands open");
        };
    }

    // Moves event_rx_ into the run, so a second launch in the same test needs a new channel first,
    // as ChannelClosedEndings makes one for each case.
    void launch() {
        auto run = engine_task::launch(std::make_unique<FakeEngine>(journal_), std::move(event_rx_), testing::initial_snapshot(), "BTC");
        handle_.emplace(std::move(run.handle));
        loop_ = std::move(run.loop);
    }
    // Waits for the loop task; nullopt when it ended abnormally.
    std::optional<ShutdownReason> finish() { return rt::block_on(runtime_, loop_.join()); }
    // Expects the loop's receiver to be still there. A test that wants to see a closed event
    // channel calls event_tx_.send itself.
    void send_event(std::uint64_t ts) { EXPECT_TRUE(rt::block_on(runtime_, event_tx_.send(tick(ts)))); }
    // Returns the outcome instead of checking it, since one test expects the send to fail after
    // the loop has died. handle_ must be set, so launch() has to come first.
    bool send_command(EngineCommand command) {
        return rt::block_on(runtime_, handle_->cmd_tx.send(std::move(command)));
    }
    std::vector<std::string> journal() const { return journal_->entries(); }
    // The journal from the first dispatch on, without the release checks.
    std::vector<std::string> dispatched() const {
        std::vector<std::string> out;
        for (const auto& e : journal()) {
            // rfind with position 0 is a prefix test. "dispatch 1" does not pass it, so the result
            // counts finished dispatches and not those still under way.
            if (e.rfind("dispatched ", 0) == 0) out.push_back(e);
        }
        return out;
    }

    // Declared first and so destroyed last: the channel ends, the handle and the join handle below
    // are released while the runtime still exists.
    rt::Runtime runtime_{2};
    std::shared_ptr<FakeEngine::Journal> journal_ = std::make_shared<FakeEngine::Journal>();
    rt::Sender<Event> event_tx_;
    rt::Receiver<Event> event_rx_;
    std::optional<EngineHandle> handle_;
    rt::JoinHandle<ShutdownReason> loop_;
    platform::log::Capture capture_;
};

TEST_F(EngineLoopTest, EventsAndCommandsInOrderThenStop) {
    launch();
    EXPECT_TRUE(handle_->loop_alive());
    for (std::uint64_t ts = 1; ts <= 3; ++ts) send_event(ts);
    // Commands must wait until the three ticks are through. The loop takes a waiting Stop ahead of
    // queued events, so an early one would drop ticks and change the journal.
    ASSERT_TRUE(eventually([&] { return dispatched().size() == 3; }));
    // The same flag twice still goes to the engine (and logs) twice.
    EXPECT_TRUE(send_command(EngineCommand::set_signal_only(true)));
    EXPECT_TRUE(send_command(EngineCommand::set_signal_only(true)));
    EXPECT_TRUE(send_command(EngineCommand::stop()));
    EXPECT_EQ(finish(), ShutdownReason::StopRequested);
    // Checked after finish() has joined the task, so there is no race with a loop that is still
    // ending.
    EXPECT_FALSE(handle_->loop_alive());

    // The whole journal is compared, which fixes the order of the ending: final report, run end,
    // then the engine's destruction. The last two entries come from on_drop and show that both
    // receivers were gone by then.
    EXPECT_EQ(journal(), (std::vector<std::string>{"dispatch 1", "dispatched 1", "dispatch 2", "dispatched 2",
                                                   "dispatch 3", "dispatched 3", "signal_only true",
                                                   "signal_only true", "final_report", "run_end", "dropped",
                                                   "events closed", "commands closed"}));
    EXPECT_EQ(messages_of(capture_, "kelvane::engine::dispatch"),
              (std::vector<std::string>{"signal_only mode changed", "signal_only mode changed"}));
    EXPECT_EQ(messages_of(capture_, "velmora_app::engine_task"),
              (std::vector<std::string>{"stop command received", "engine shut down cleanly"}));
    // The ingestion tasks see the event channel closed at their next send.
    EXPECT_FALSE(rt::block_on(runtime_, event_tx_.send(tick(9))));
}

TEST_F(EngineLoopTest, ChannelClosedEndings) {
    struct Case {
        const char* name;
        // Each case closes one channel and leaves the other open, so the logged message can be
        // tied to the channel that ended the run.
        bool drop_handle;  // else: drop the last event sender
        const char* message;
    };
    for (const Case& c : {Case{"handle dropped", true, "command channel closed, shutting down engine"},
                          Case{"event senders gone", false, "event channel closed, shutting down engine"}}) {
        SCOPED_TRACE(c.name);
        // The receiver of the previous channel was moved into a loop, so each case needs a new
        // pair.
        auto [tx, rx] = rt::bounded<Event>(engine_task::kEventChannelCapacity);
        event_tx_ = std::move(tx);
        event_rx_ = std::move(rx);
        // Forgets the lines of the previous case, as the messages are compared as a complete list
        // below.
        capture_.clear();
        launch();
        send_event(1);
        if (c.drop_handle) {
            // The closed command channel would be taken before a queued event: let the event through.
            ASSERT_TRUE(eventually([&] { return contains(journal(), "dispatched 1"); }));
            // The handle holds the command sender, so dropping it closes the command channel while
            // event_tx_ stays open.
            handle_.reset();
        } else {
            // Assigning an empty sender releases the last real one. handle_ is kept, so here it is
            // the event channel that closes.
            event_tx_ = rt::Sender<Event>();
        }
        // Both endings give the same reason; the log message alone tells them apart.
        EXPECT_EQ(finish(), ShutdownReason::ChannelClosed);
        // An event queued ahead of the event channel's closing is still dispatched.
        EXPECT_TRUE(contains(journal(), "dispatched 1"));
        EXPECT_EQ(messages_of(capture_, "velmora_app::engine_task"),
                  (std::vector<std::string>{c.message, "engine shut down cleanly"}));
        // Without this the second case would find the first one's "dispatched 1" and pass without
        // a dispatch of its own. The loop has been joined by now, so nothing is writing to the
        // journal.
        journal_->log.clear();
    }
}

TEST_F(EngineLoopTest, StopDuringADispatchWaitsForIt) {
    auto [gate_tx, gate_rx] = rt::bounded<bool>(1);
    // The hold and its gate are set before launch(), so they are in place when the engine gets
    // tick 1.
    journal_->hold_at = 1;
    journal_->gate.emplace(std::move(gate_rx));
    launch();
    send_event(1);
    // "dispatch 1" without "dispatched 1" means the engine is inside the dispatch, held at the
    // gate. Sending Stop before this point could let the loop take it ahead of the tick.
    ASSERT_TRUE(eventually([&] { return contains(journal(), "dispatch 1"); }));
    EXPECT_TRUE(send_command(EngineCommand::stop()));
    EXPECT_FALSE(loop_.is_finished());
    // Not even the receipt of Stop is logged yet: the loop does not look at its commands while a
    // dispatch is under way.
    EXPECT_TRUE(messages_of(capture_, "velmora_app::engine_task").empty());
    EXPECT_TRUE(rt::block_on(runtime_, gate_tx.send(true)));  // the exchange answers
    EXPECT_EQ(finish(), ShutdownReason::StopRequested);
    const auto j = journal();
    // Guards the indexed reads below.
    ASSERT_GE(j.size(), 3u);
    // The held dispatch ran to its end and was not cut off, and the final report came after it.
    EXPECT_EQ(j[1], "dispatched 1");
    EXPECT_EQ(j[2], "final_report");
    EXPECT_EQ(messages_of(capture_, "velmora_app::engine_task"),
              (std::vector<std::string>{"stop command received", "engine shut down cleanly"}));
}

TEST_F(EngineLoopTest, EventsQueuedBehindAStopAreNeverDispatched) {
    // Everything is queued before the loop starts, Stop included: the loop takes Stop first. Of the
    // queued events, the fills and account states go to the engine at the stop, in their order and
    // before the final report; ticks and market data are dropped.
    using kelvane::orders::OrderEvent;
    // No loop is receiving yet, so the channel must have room for all 22 events: 20 ticks, one
    // fill after tick 5 and one account state after tick 9. With less room a blocking send would
    // wait forever.
    for (std::uint64_t ts = 1; ts <= 20; ++ts) {
        send_event(ts);
        if (ts == 5) EXPECT_TRUE(event_tx_.try_send(Event{OrderEvent{OrderEvent::ExitFilled{7, 100.0, 0.5, 6}}}));
        if (ts == 9) EXPECT_TRUE(event_tx_.try_send(Event{Event::EquityUpdate{1000.0, 10, 0.0, 0.0}}));
    }
    // launch() would start the loop at once, so the test makes its own command channel and has
    // Stop waiting in it before the loop is spawned.
    auto [cmd_tx, cmd_rx] = rt::bounded<EngineCommand>(kCommandChannelCapacity);
    EXPECT_TRUE(rt::block_on(runtime_, cmd_tx.send(EngineCommand::stop())));
    auto loop = rt::spawn(runtime_.executor(), engine_task::engine_loop(std::make_unique<FakeEngine>(journal_),
                                                                        std::move(event_rx_), std::move(cmd_rx)));
    EXPECT_EQ(rt::block_on(runtime_, loop.join()), ShutdownReason::StopRequested);
    // No "dispatch" entry appears for any tick. The fill was queued before the account state, and
    // they reach the engine in that order.
    EXPECT_EQ(journal(), (std::vector<std::string>{"at_stop fill", "at_stop equity 10", "final_report", "run_end",
                                                   "dropped", "events closed", "commands closed"}));
    EXPECT_TRUE(event_tx_.is_closed());
}

TEST_F(EngineLoopTest, AFailureInsideADispatchEndsTheLoopTaskAbnormally) {
    // Tick 1 passes and tick 2 throws, so the failure strikes a loop that has already worked.
    journal_->throw_at = 2;
    launch();
    send_event(1);
    send_event(2);
    // An empty result, unlike either ShutdownReason, is how a joiner learns that the task ended by
    // an exception.
    EXPECT_EQ(finish(), std::nullopt);
    EXPECT_FALSE(handle_->loop_alive());
    // The engine and both receivers went with the task; no clean shutdown was logged.
    const auto j = journal();
    EXPECT_TRUE(contains(j, "dropped"));
    EXPECT_FALSE(contains(j, "final_report"));
    EXPECT_TRUE(event_tx_.is_closed());
    // The handle outlives the loop, but its command channel has no receiver any more, so the send
    // reports failure instead of waiting.
    EXPECT_FALSE(send_command(EngineCommand::set_signal_only(true)));
    EXPECT_FALSE(capture_.contains("engine shut down cleanly"));
}

// The exit watcher against a real application state.
class ExitWatcherTest : public EngineLoopTest {
protected:
    ExitWatcherTest() {
        auto opened = Database::open(dir_.path() / "velmora.db");
        EXPECT_TRUE(opened) << opened.error().message;
        auto [tx, rx] = rt::watch<MidPrices>({});
        state_ = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(rx));
        // The watcher is given just the app handle and a run number, so it has to reach the engine
        // slot through the state registered here.
        core_->states.manage(state_);
    }

    // Launches a run, stores its handle in the slot and starts its watcher (as start_bot does).
    // The loop runs on the test's runtime beside its watcher: a run still going at the end of a
    // test ends with that runtime, never on another runtime's thread while the watcher's runtime
    // is being torn down.
    struct Run {
        // Kept apart from the handle, which moves into the slot. It is what lets the watcher and
        // the tests tell one run's handle from another's.
        std::uint64_t run_id;
        // The test holds this sender; replacing it with an empty one closes the event channel and
        // ends the run.
        rt::Sender<Event> events;
        std::shared_ptr<FakeEngine::Journal> journal;
        // A second handle to the same task, so a test can ask whether the loop has finished while
        // the watcher waits on its own.
        rt::JoinHandle<ShutdownReason> loop;
        rt::JoinHandle<void> watcher;
    };
    Run start(std::shared_ptr<FakeEngine::Journal> journal) {
        auto [tx, rx] = rt::bounded<Event>(engine_task::kEventChannelCapacity);
        auto run = engine_task::launch(std::make_unique<FakeEngine>(journal), std::move(rx), testing::initial_snapshot(),
                                       "ETH", runtime_.executor());
        // The run number and a copy of the join handle are taken here, before the handle moves
        // into the slot and the loop into the watcher.
        Run out{run.handle.run_id, std::move(tx), journal, run.loop, {}};
        // The slot's lock is awaited, so it is taken inside a coroutine, and block_on keeps `run`
        // alive until that is done. The handle is stored before the watcher is spawned; the other
        // way round, a run that ended at once could be cleaned up first and then leave its dead
        // handle in the slot.
        rt::block_on(runtime_, [](AppState& state, engine_task::EngineRun& run) -> rt::Task<void> {
            auto slot = co_await state.engine.lock();
            *slot = std::move(run.handle);
        }(*state_, run));
        out.watcher =
            rt::spawn(runtime_.executor(), engine_task::watch_engine_exit(app_, std::move(run.loop), out.run_id));
        return out;
    }
    // The run number of the handle in the slot, 0 when empty.
    std::uint64_t slot_run() {
        return rt::block_on(runtime_, [](AppState& state) -> rt::Task<std::uint64_t> {
            auto slot = co_await state.engine.lock();
            co_return *slot ? (*slot)->run_id : 0;
        }(*state_));
    }
    // Empties the slot under its lock and makes the caller the handle's owner, so dropping the
    // result closes that run's command channel.
    std::optional<EngineHandle> take() {
        return rt::block_on(runtime_, [](AppState& state) -> rt::Task<std::optional<EngineHandle>> {
            auto slot = co_await state.engine.lock();
            co_return std::exchange(*slot, std::nullopt);
        }(*state_));
    }

    // Declared before state_, so the fixture lets go of its own references to the database before
    // the directory object is destroyed.
    testing::TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<platform::shell::AppCore> core_ = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app_{core_};
};

TEST_F(ExitWatcherTest, ANormalEndEmptiesTheSlot) {
    Run run = start(std::make_shared<FakeEngine::Journal>());
    // Shows the slot was filled, so the 0 at the end is the watcher's work and not an empty start.
    EXPECT_EQ(slot_run(), run.run_id);
    run.events = rt::Sender<Event>();  // the ingestion ends: ChannelClosed
    // The slot is emptied by the watcher and not by the loop, so the watcher is what has to be
    // joined before looking again.
    EXPECT_TRUE(rt::block_on(runtime_, run.watcher.join()));
    EXPECT_EQ(slot_run(), 0u);
}

TEST_F(ExitWatcherTest, AStoppedRunsWatcherLeavesTheNextRunAlone) {
    auto old_journal = std::make_shared<FakeEngine::Journal>();
    auto [gate_tx, gate_rx] = rt::bounded<bool>(1);
    // Holding the old engine inside tick 1 keeps its loop alive long enough for the next run to
    // take the slot.
    old_journal->hold_at = 1;
    old_journal->gate.emplace(std::move(gate_rx));
    Run old_run = start(old_journal);
    EXPECT_TRUE(rt::block_on(runtime_, old_run.events.send(tick(1))));
    ASSERT_TRUE(eventually([&] { return contains(old_journal->entries(), "dispatch 1"); }));

    // stop_bot: the handle leaves the slot, Stop is queued, the handle is dropped.
    auto old_handle = take();
    ASSERT_TRUE(old_handle);
    EXPECT_TRUE(rt::block_on(runtime_, old_handle->cmd_tx.send(EngineCommand::stop())));
    // Stop is already queued, so closing the command channel here does not lose it.
    old_handle.reset();

    // A new run starts while the old loop is still in its dispatch.
    Run new_run = start(std::make_shared<FakeEngine::Journal>());
    // The watcher can spare the new handle only because the two runs have different numbers.
    EXPECT_NE(new_run.run_id, old_run.run_id);
    // Proves the overlap: the old loop ends after the new handle is in the slot, which is the case
    // this test is about.
    EXPECT_FALSE(old_run.loop.is_finished());

    EXPECT_TRUE(rt::block_on(runtime_, gate_tx.send(true)));
    // Once the old watcher has finished it can no longer touch the slot, so the check that follows
    // is final.
    EXPECT_TRUE(rt::block_on(runtime_, old_run.watcher.join()));
    EXPECT_EQ(slot_run(), new_run.run_id);
    EXPECT_FALSE(new_run.watcher.is_finished());
    // A handle in the slot does not prove a working run, so a tick is sent through the new loop as
    // well.
    EXPECT_TRUE(rt::block_on(runtime_, new_run.events.send(tick(5))));
    ASSERT_TRUE(eventually([&] { return contains(new_run.journal->entries(), "dispatched 5"); }));
}

TEST_F(ExitWatcherTest, AnAbnormalEndLeavesTheDeadRunsHandle) {
    auto journal = std::make_shared<FakeEngine::Journal>();
    journal->throw_at = 1;
    Run run = start(journal);
    EXPECT_TRUE(rt::block_on(runtime_, run.events.send(tick(1))));
    // The watcher itself ends normally even though the loop it waited for threw.
    EXPECT_TRUE(rt::block_on(runtime_, run.watcher.join()));
    // Unlike a normal end, the slot keeps the handle. Whoever finds it there must ask
    // loop_alive(), since a filled slot alone does not mean a running engine.
    EXPECT_EQ(slot_run(), run.run_id);
    auto handle = take();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->loop_alive());
}

}  // namespace
}  // namespace velmora_app
