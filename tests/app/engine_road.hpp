// The whole-road fixture: a start of the application's engine through start_bot against the
// loopback fakes (a temporary data home, the test's own keyring item, the REST fake for the
// exchange's answers and the WebSocket fakes for the streams), and `Road`, the market script that
// drives such a run and its clock. A test file derives its own fixture from `EngineStartRun`:
//
//   class MyRoad : public road::EngineStartRun {};
//   TEST_F(MyRoad, ...) { road::Road road(*this, Direction::Long); road.start(); road.warm_up(); ... }
#pragma once

#include "app/commands/engine.hpp"
#include "app/commands/invoke.hpp"
#include "app/commands/snapshot.hpp"
#include "app/commands/wallet.hpp"
#include "app/engine_start.hpp"
#include "app/state.hpp"
#include "app/wallet.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "tests/app/temp_dir.hpp"
#include "tests/app/test_keyring.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"
#include "tests/support/fake_exchange/rest_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace velmora_app::road {

using namespace std::chrono_literals;
namespace rt = platform::rt;
namespace eth = quandrel::eth;
namespace http = quandrel::hypercore::http;

// Polls `done` until it holds, for 30 s at the most.
template <class F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A whole start through start_bot: a temporary data home, the test's own keyring item, the REST
// fake for the exchange's answers and the WebSocket fake for the streams.
constexpr const char* kMaster = "0x2222222222222222222222222222222222222222";
constexpr const char* kEnvKey = "0x4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d";

class Road;

class EngineStartRun : public ::testing::Test {
    // The market script of the whole-road tests drives the run's fakes and clock.
    friend class Road;

protected:
    void SetUp() override {
        if (!testing::in_private_keyring()) GTEST_FAIL() << testing::kNoPrivateKeyring;
        auto opened = Database::open(dir_.path() / "velmora.db");
        ASSERT_TRUE(opened) << opened.error().message;
        auto [mids_tx, mids_rx] = rt::watch<MidPrices>({});
        mids_tx_.emplace(std::move(mids_tx));
        state_ = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(mids_rx));
        core_ = std::make_shared<platform::shell::AppCore>();
        core_->spawner = [](std::function<void()> task) { task(); };
        core_->states.manage(state_);
        std::filesystem::create_directories(dir_.path() / "bin");
        platform::env::set_overlay({});
        ::unsetenv("PRIVATE_KEY");
    }
    void TearDown() override {
        if (testing::in_private_keyring()) (void)store_.remove();
        platform::env::set_overlay({});
    }

    void write_env(const std::string& text) { std::ofstream(dir_.path() / "bin" / ".env") << text; }
    void save_master(const char* address = kMaster) {
        ASSERT_FALSE(commands::wallet::save_master_address(*state_->db, address));
    }

    engine_task::StartSettings settings() {
        engine_task::StartSettings s;
        s.program = dir_.path() / "bin" / "velmora";
        s.client = [url = rest_.base_url()](quandrel::hypercore::Chain chain) {
            platform::net::HttpClientOptions options;
            options.timeout = 10s;
            return http::Client::for_test_endpoint(chain, url, options);
        };
        s.key_store = store_;
        kelvane::ingestion::IngestionSettings ingestion;
        ingestion.market.url = ws_.ws_url();
        ingestion.market.closed_poll = 20ms;
        ingestion.equity.url = equity_ws_.ws_url();
        ingestion.equity.closed_poll = 20ms;
        ingestion.clock = clock_;
        ingestion.market.clock = clock_;
        s.ingestion = std::move(ingestion);
        // The run's tasks and the start's requests on the test's runtime, which ends them all.
        s.executor = runtime_.executor();
        return s;
    }

    // start_bot with the test's start; nothing on success, else its error text.
    std::optional<std::string> start(std::string coin) {
        const commands::engine::EngineStarter starter = [this](std::string c, double lev,
                                                                 std::shared_ptr<Database> db) {
            return engine_task::start_engine(std::move(c), lev, std::move(db), settings());
        };
        return rt::block_on(runtime_, commands::engine::start_bot(platform::shell::AppHandle(core_), std::move(coin),
                                                                  10.0, starter));
    }
    // Stops the run and waits for its loop to end (its exit watcher then finds the slot empty).
    void stop() {
        const auto ended = count("engine shut down cleanly");
        ASSERT_EQ(rt::block_on(runtime_, commands::engine::stop_bot(*state_)), std::nullopt);
        ASSERT_TRUE(eventually([&] { return count("engine shut down cleanly") > ended; }));
    }
    // One call through the command table; its answer, "error: " in front of a refusal.
    std::string call(const std::string& command, const std::string& args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        platform::shell::Invocation inv{command, args, "main",
                                        platform::shell::Responder([answer](bool ok, std::string text) {
                                            answer->set_value((ok ? "" : "error: ") + text);
                                        }),
                                        platform::shell::AppHandle(core_)};
        EXPECT_TRUE(commands::invoke_handler(inv));
        inv = platform::shell::Invocation{};
        auto future = answer->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
        return future.get();
    }
    std::size_t count(std::string_view message) const {
        const auto messages = logs_.messages();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }

    std::vector<std::string> info_bodies_of(std::string_view type) {
        std::vector<std::string> out;
        for (auto& b : rest_.exchange().info_bodies()) {
            if (b.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos) out.push_back(b);
        }
        return out;
    }

    testing::TempDir dir_;
    // The ingestion's wall clock (the timer's ticks); the system clock when empty.
    kelvane::ingestion::WallClock clock_;
    SecretStore store_ = testing::test_store();
    std::optional<rt::WatchSender<MidPrices>> mids_tx_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<platform::shell::AppCore> core_;
    fake_exchange::RestServer rest_;
    fake_exchange::FakeExchange ws_;         // the market stream
    fake_exchange::FakeExchange equity_ws_;  // the account-equity stream
    rt::Runtime runtime_{2};
    platform::log::Capture logs_;
};

// The value of `field` in the last captured event with `message`, or nothing.
inline std::optional<std::string> last_field(const platform::log::Capture& logs, std::string_view message,
                                      std::string_view field) {
    std::optional<std::string> out;
    for (const auto& e : logs.events()) {
        if (e.message != message) continue;
        for (const auto& f : e.fields) {
            if (f.name == field) out = f.value;
        }
    }
    return out;
}

inline std::string account_state(const std::string& withdrawable, const std::string& cross, const std::string& margin,
                          const std::string& positions = "[]", std::uint64_t time_ms = 1) {
    return R"({"assetPositions":)" + positions +
           R"(,"crossMaintenanceMarginUsed":"0.0","crossMarginSummary":{"accountValue":")" + cross +
           R"(","totalMarginUsed":"0.0","totalNtlPos":"0.0","totalRawUsd":"0.0"},"marginSummary":{"accountValue":")" +
           margin + R"(","totalMarginUsed":"0.0","totalNtlPos":"0.0","totalRawUsd":"0.0"},"time":)" +
           std::to_string(time_ms) + R"(,"withdrawable":")" + withdrawable + R"("})";
}

inline std::string position(const std::string& coin, const std::string& szi, const std::string& entry) {
    return R"({"position":{"coin":")" + coin +
           R"(","cumFunding":{"allTime":"0","sinceChange":"0","sinceOpen":"0"},"entryPx":)" + entry +
           R"(,"leverage":{"type":"cross","value":20},"liquidationPx":null,"marginUsed":"0","maxLeverage":50,)"
           R"("positionValue":"0","returnOnEquity":"0","szi":")" + szi + R"(","unrealizedPnl":"0"},"type":"oneWay"})";
}

inline fake_exchange::RestReply json_reply(std::string body) { return {200, "application/json", std::move(body)}; }

using kelvane::delta::Direction;

// What marks an order that may open a position, and one that only reduces it.
constexpr std::string_view kEntryOrder = R"("r":false)";
constexpr std::string_view kExitOrder = R"("r":true)";

// A text field of an order request's body ("p" price, "s" size, "c" client order id), "" when absent.
inline std::string order_field(const fake_exchange::ExchangeCall& call, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const auto at = call.body.find(key);
    if (at == std::string::npos) return "";
    const auto from = at + key.size();
    return call.body.substr(from, call.body.find('"', from) - from);
}
inline std::string order_size(const fake_exchange::ExchangeCall& call) { return order_field(call, "s"); }

// Sizes in whole steps of the exchange's 5 size decimals, so that the parts of a size add up to it
// exactly; and a size's text as the exchange writes it ("5.82", "-3.25").
inline std::int64_t size_units(const std::string& text) { return std::llround(std::stod(text) * 100'000.0); }
inline std::string size_text(std::int64_t units) {
    const std::int64_t whole = std::abs(units);
    std::string out = fmt::format("{}{}.{:05}", units < 0 ? "-" : "", whole / 100'000, whole % 100'000);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

// The statuses of an order answer: `units` of it filled at `px` as exchange order `oid`; a
// reduce-only order refused for being larger than the position.
inline std::string filled(std::int64_t units, std::string_view px, std::uint64_t oid) {
    return fmt::format(R"([{{"filled":{{"totalSz":"{}","avgPx":"{}","oid":{}}}}}])", size_text(units), px, oid);
}
constexpr std::string_view kReduceOnlyRefusal = R"([{"error":"Reduce only order would increase position."}])";

// One fill of the account as the exchange records it, the same record in a userFills frame and in
// the answer to a "userFillsByTime" query: `sz` of exchange order `oid` at `px` ("Open Long",
// "Close Long", ...) at `time_ms`, with the client order id `cloid` when one is given.
struct FillRecord {
    std::string dir{}, px{}, sz{};
    std::uint64_t time_ms = 0;
    std::uint64_t oid = 0;
    std::string cloid{};
    std::string start_position = "0";
    std::string closed_pnl = "0";
    std::string fee = "0";
};
inline std::string fill_record(const FillRecord& f) {
    const bool buy = f.dir == "Open Long" || f.dir == "Close Short";
    return fmt::format(
        R"({{"coin":"BTC","px":"{}","sz":"{}","side":"{}","time":{},"startPosition":"{}","dir":"{}","closedPnl":"{}",)"
        R"("hash":"0x","oid":{},"crossed":true,"fee":"{}","tid":{},{}"feeToken":"USDC"}})",
        f.px, f.sz, buy ? "B" : "A", f.time_ms, f.start_position, f.dir, f.closed_pnl, f.oid, f.fee, 900 + f.oid,
        f.cloid.empty() ? std::string() : fmt::format(R"("cloid":"{}",)", f.cloid));
}

// The market of a whole road, played against a run of EngineStartRun: a minute history whose RSI
// starts oversold, a calm tape around 100 to warm the engine up, sweeps of the standing low that
// reverse at once, and the calm tape again while a signal holds. It is written for a long; a short
// road plays it mirrored about 100 (every price p as 200 − p, buys as sells), so the same script
// starts overbought and sweeps the standing high.
//
// The timer's clock follows the script: before each evaluation the clock moves and the tick's
// publication is waited for, so every evaluation sees the trades before it and none after. The
// steps assert; call them under ASSERT_NO_FATAL_FAILURE.
class Road {
public:
    struct Step {
        std::uint64_t dt;  // µs after the previous trade
        double px, sz;
        bool buy;
    };

    Road(EngineStartRun& run, Direction side) : run_(run), side_(side) {}

    // The exchange's answers for a live run with the environment key (the account state `account`,
    // a flat account of 100 unless told), the minute history, the clock; then the start, until the
    // order stream is subscribed.
    void start(fake_exchange::RestReply account = json_reply(account_state("100", "100", "100"))) {
        using namespace std::string_literals;
        run_.save_master();
        run_.write_env("PRIVATE_KEY="s + kEnvKey + "\n");
        auto& rest = run_.rest_.exchange();
        rest.set_info_reply("userRole", json_reply(R"({"role":"agent","data":{"user":")"s + kMaster + "\"}}"));
        rest.add_known_signer(eth::Address(eth::PrivateKey::from_hex(kEnvKey)->address()));
        rest.set_info_reply("clearinghouseState", std::move(account));
        std::string candles = "[";
        for (int i = 0; i < 30; ++i) {
            const double high = px(110.1 - 0.3 * i), low = px(109.9 - 0.3 * i), close = px(110.0 - 0.3 * i);
            if (i) candles += ",";
            candles += fmt::format(
                R"({{"T":{},"c":"{}","h":"{}","i":"1m","l":"{}","n":5,"o":"{}","s":"BTC","t":{},"v":"1.0"}})",
                1'700'000'059'999 + 60'000 * i, close, std::max(high, low), std::min(high, low), close,
                1'700'000'000'000 + 60'000 * i);
        }
        rest.set_info_reply("candleSnapshot", json_reply(candles + "]"));

        // Script time in µs, whole ms (the exchange's times are ms); the timer's clock trails it.
        const std::uint64_t wall_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        t_ = (wall_ms + 1'000) * 1000;
        timer_clock_->store(t_);
        run_.clock_ = [clock = timer_clock_] { return clock->load(); };
        ASSERT_EQ(run_.start("BTC"), std::nullopt);
        ASSERT_TRUE(run_.ws_.wait_until([&] {
            const auto m = run_.ws_.messages();
            return std::any_of(m.begin(), m.end(),
                               [](const std::string& s) { return s.find("orderUpdates") != std::string::npos; });
        }));
    }

    // A calm tape in frames of 100 trades, the clock behind it, until the engine is warm.
    void warm_up() {
        run_.ws_.send_text(fmt::format(
            R"({{"channel":"bbo","data":{{"coin":"BTC","time":{},"bbo":[{{"px":"99.99","sz":"1.0","n":1}},)"
            R"({{"px":"100.01","sz":"1.0","n":1}}]}}}})",
            t_ / 1000));
        const double sizes[] = {0.2, 0.45, 0.3, 0.6, 0.25};
        for (int i = 0; i < 5000; ++i) {
            add_trade(scripted({100'000, 100.0 + 0.05 * ((i % 7) - 3), sizes[i % 5], i % 2 == 0}));
            if (batch_.size() > 20'000) send_trades();
        }
        send_trades();
        ASSERT_TRUE(eventually([&] { return run_.logs_.contains("Engine warmed up -- scoring and execution enabled"); }));
        ASSERT_TRUE(tick_at(t_));
    }

    // The low stands while buys trade at 100; a large sell at `through` sweeps it and the price is
    // back above it at once.
    void sweep(double through) {
        const Step steps[] = {{250'000, 100.0, 0.4, true}, {250'000, 100.0, 0.4, true}, {250'000, 100.0, 0.4, true},
                              {250'000, 100.0, 0.4, true}, {250'000, through, 1.5, false}, {50'000, 99.95, 0.1, true}};
        for (const Step& s : steps) ASSERT_NO_FATAL_FAILURE(step(scripted(s)));
    }

    // The calm tape, a trade every 250 ms with an evaluation every second, until an entry goes out
    // (30 s at the most).
    void calm_until_entry() {
        const std::size_t before = sent("order", kEntryOrder).size();
        for (int i = 0; i < 120 && sent("order", kEntryOrder).size() == before; ++i) ASSERT_NO_FATAL_FAILURE(calm());
    }
    // The calm tape until `time`, and a tick at `time`.
    void calm_until(std::uint64_t time) {
        while (t_ + kCalmStepUs < time) ASSERT_NO_FATAL_FAILURE(calm());
        t_ = time;
        ASSERT_TRUE(tick_at(time));
    }

    // The trade `s` again and again until `done` holds or the script reaches `time`.
    template <class Done>
    void repeat_until(std::uint64_t time, const Step& s, Done done) {
        while (!done() && t_ + s.dt <= time) ASSERT_NO_FATAL_FAILURE(step(s));
    }

    // One trade at its time, after a tick when the last one is a second old. The clock never trails
    // a trade the engine has seen, so no tick publishes an older time.
    void step(const Step& s) {
        if (t_ + s.dt > last_tick_ + 1'000'000) {
            ASSERT_TRUE(tick_at(t_ + s.dt - 1'000));
        }
        timer_clock_->store(t_ + s.dt);
        add_trade(s);
        send_trades();
        ASSERT_TRUE(published(t_));
    }
    // The trades `batch` in one frame, after a tick when the last one is a second old (the timer
    // ticks only before the frame: a calm tape in few round trips); then the wait until the engine
    // has published the last of them.
    void steps(const std::vector<Step>& batch) {
        if (batch.empty()) return;
        if (t_ + batch.front().dt > last_tick_ + 1'000'000) {
            ASSERT_TRUE(tick_at(t_ + batch.front().dt - 1'000));
        }
        std::uint64_t end = t_;
        for (const Step& s : batch) end += s.dt;
        timer_clock_->store(end);
        for (const Step& s : batch) add_trade(s);
        send_trades();
        ASSERT_TRUE(published(t_));
    }
    // A tick at `time`: the clock moves there and the next tick of the timer is waited for.
    bool tick_at(std::uint64_t time) {
        timer_clock_->store(time);
        last_tick_ = time;
        return published(time);
    }

    // The script's time (the last trade's, µs), moved on by `dt`.
    std::uint64_t now() const { return t_; }
    std::uint64_t advance(std::uint64_t dt) { return t_ += dt; }

    std::optional<commands::snapshot::SnapshotDto> live() {
        return rt::block_on(run_.runtime_, commands::snapshot::get_live_snapshot(*run_.state_));
    }
    // The requests of action `type` sent to the exchange, those whose body holds `part` when one is
    // given (kEntryOrder, kExitOrder).
    std::vector<fake_exchange::ExchangeCall> sent(std::string_view type, std::string_view part = {}) const {
        std::vector<fake_exchange::ExchangeCall> out;
        for (auto& c : run_.rest_.exchange().exchange_calls())
            if (c.action_type == type && c.body.find(part) != std::string::npos) out.push_back(std::move(c));
        return out;
    }

    // The account's fill of order `oid` ("Open Long", "Close Long", ...) at the script's time.
    void user_fill(const char* dir, const std::string& fill_px, const std::string& sz, std::uint64_t oid) {
        const std::string fill = fill_record({.dir = dir, .px = fill_px, .sz = sz, .time_ms = t_ / 1000, .oid = oid});
        run_.ws_.send_text(fmt::format(
            R"({{"channel":"userFills","data":{{"isSnapshot":false,"user":"{}","fills":[{}]}}}})", kMaster, fill));
    }

    // After warm-up and a sweep, an entry whose request is answered HTTP 500 (its outcome unknown)
    // and whose cancel at the timeout the exchange refuses, while every REST read of the account
    // state answers `account_reads`. `entry` is the entry's request.
    void entry_of_unknown_outcome(const fake_exchange::RestReply& account_reads, fake_exchange::ExchangeCall& entry) {
        auto& rest = run_.rest_.exchange();
        rest.set_info_reply("clearinghouseState", account_reads);
        ASSERT_NO_FATAL_FAILURE(warm_up());
        ASSERT_NO_FATAL_FAILURE(sweep(99.80));
        rest.push_exchange_reply({500, "text/plain", "Internal Server Error"});
        rest.push_statuses(R"([{"error":"Order was never placed, already canceled, or filled."}])");
        ASSERT_NO_FATAL_FAILURE(calm_until_entry());
        const auto entries = sent("order", kEntryOrder);
        ASSERT_EQ(entries.size(), 1u) << "the engine made no entry";
        entry = entries[0];
    }

    // A trade `s` through the stop: exactly one exit has gone out, a buy when the trade is one (a
    // short's stop), of `size`.
    void one_exit_through_stop(const Step& s, const std::string& size) {
        ASSERT_NO_FATAL_FAILURE(step(s));
        const auto exits = sent("order", kExitOrder);
        ASSERT_EQ(exits.size(), 1u) << "no exit was sent";
        EXPECT_NE(exits[0].body.find(s.buy ? R"("b":true)" : R"("b":false)"), std::string::npos) << exits[0].body;
        EXPECT_EQ(order_size(exits[0]), size) << exits[0].body;
    }

    // The exchange's notice that it cancelled the request `order` (exchange order `oid`) with `rest`
    // of it unfilled, on the market stream (the account's order updates share its connection).
    void order_cancelled(const fake_exchange::ExchangeCall& order, std::uint64_t oid, const std::string& rest) {
        const std::string cloid = order_field(order, "c");
        run_.ws_.send_text(fmt::format(
            R"({{"channel":"orderUpdates","data":[{{"order":{{"coin":"BTC","side":"{}","limitPx":"{}","sz":"{}",)"
            R"("oid":{},"timestamp":{},"origSz":"{}"{}}},"status":"canceled","statusTimestamp":{}}}]}})",
            order.body.find(R"("b":true)") != std::string::npos ? "B" : "A", order_field(order, "p"), rest, oid,
            t_ / 1000, order_size(order), cloid.empty() ? "" : R"(,"cloid":")" + cloid + "\"", t_ / 1000));
    }

    // The coin's position in the account state REST answers from now on ("0": none).
    void hold(const std::string& szi, const std::string& entry_px) {
        run_.rest_.exchange().set_info_reply("clearinghouseState",
                                             json_reply(account_state("100", "100", "100", positions(szi, entry_px))));
    }

    // The account stream's state at the script's time, holding `szi` of the coin at `entry_px`, and
    // the wait until the engine has taken it: each state has an equity of its own (10 above the
    // last), which the snapshot shows (less a fee the engine may take off at once).
    void account_stream(const std::string& szi, const std::string& entry_px) {
        ASSERT_TRUE(run_.equity_ws_.wait_until([&] {
            const auto m = run_.equity_ws_.messages();
            return std::any_of(m.begin(), m.end(),
                               [](const std::string& s) { return s.find("clearinghouseState") != std::string::npos; });
        }));
        const double equity = 110.0 + 10.0 * static_cast<double>(account_states_++);
        const std::string value = fmt::format("{}", equity);
        run_.equity_ws_.send_text(
            R"({"channel":"clearinghouseState","data":{"dex":"","user":")" + std::string(kMaster) +
            R"(","clearinghouseState":)" +
            account_state(value, value, value, positions(szi, entry_px), t_ / 1000) +
            "}}");
        ASSERT_TRUE(eventually([&] {
            auto s = live();
            return s && s->equity <= equity && s->equity > equity - 1.0;
        })) << "the account state of equity " << value << " was not taken";
    }

private:
    static constexpr std::uint64_t kCalmStepUs = 250'000;

    // An account state's positions: `szi` of the coin at `entry_px`, none for "0".
    static std::string positions(const std::string& szi, const std::string& entry_px) {
        return szi == "0" ? "[]" : "[" + position("BTC", szi, "\"" + entry_px + "\"") + "]";
    }

    // A price of the long script as this road plays it.
    double px(double p) const { return side_ == Direction::Long ? p : std::round((200.0 - p) * 100.0) / 100.0; }
    Step scripted(const Step& s) const {
        return {s.dt, px(s.px), s.sz, side_ == Direction::Long ? s.buy : !s.buy};
    }
    void calm() {
        const bool even = calm_steps_++ % 2 == 0;
        step(scripted({kCalmStepUs, even ? 100.0 : 99.95, 0.05, even}));
    }
    void add_trade(const Step& s) {
        t_ += s.dt;
        if (!batch_.empty()) batch_ += ",";
        batch_ += fmt::format(
            R"({{"coin":"BTC","side":"{}","px":"{}","sz":"{}","time":{},"hash":"0x00","tid":{},)"
            R"("users":["0x1111111111111111111111111111111111111111","0x4444444444444444444444444444444444444444"]}})",
            s.buy ? "B" : "A", s.px, s.sz, t_ / 1000, tid_++);
    }
    void send_trades() {
        run_.ws_.send_text(R"({"channel":"trades","data":[)" + batch_ + "]}");
        batch_.clear();
    }
    // Waits until the engine has published at `time` (a trade's or a tick's).
    bool published(std::uint64_t time) {
        return eventually([&] {
            auto s = live();
            return s && s->timestamp == time;
        });
    }

    EngineStartRun& run_;
    Direction side_;
    std::shared_ptr<std::atomic<std::uint64_t>> timer_clock_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t t_ = 0;
    std::uint64_t last_tick_ = 0;
    std::uint64_t tid_ = 1;
    int calm_steps_ = 0;
    int account_states_ = 0;
    std::string batch_;
};

}  // namespace velmora_app::road
