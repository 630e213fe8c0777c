// Replays a tape of exchange WebSocket server frames through a real engine in signal-only mode.
//
//   replay --coin BTC < tape.jsonl
//
// One frame per line, exactly as the exchange sends them. The market channels (trades, l2Book,
// bbo, activeAssetCtx, candle) become engine events through the live ingestion's conversion; every
// other channel is skipped. A fake clock follows the frames' own times and a timer tick is
// dispatched every 100 ms of tape time, before the first event at or after it. Nothing reaches an
// exchange: the engine's orders stay intents.
//
// Output: the counts, one line per setup the evaluation found (when it was found, pattern,
// direction, confidence), and last the final indicator snapshot as one compact JSON object keyed by
// its field names (NaN and infinities as null). The same tape always gives the same output. A line
// that is no frame ends the replay with its line number on standard error and exit code 1; a
// wrong command line exits with 2.
#include "core/engine/dispatch.hpp"
#include "core/ingestion/convert.hpp"
#include "core/ingestion/open_candles.hpp"
#include "exchange/hypercore/types/incoming.hpp"
#include "platform/rt/runtime.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kelvane::events::Event;
using kelvane::telemetry::IndicatorSnapshot;
using quandrel::hypercore::types::Incoming;
namespace setups = kelvane::engine::setups;
namespace processors = kelvane::processors;

// In microseconds, the unit in which event timestamps are compared with next_tick.
constexpr std::uint64_t kTickUs = 100'000;

// A compact JSON object written field by field.
class Json {
public:
    // Starts an object, named when it sits inside another and without a key for the outermost one.
    // The methods return the writer itself, so calls chain; each open() needs its own close(),
    // which nothing here checks.
    Json& open(std::string_view key = {}) {
        comma();
        if (!key.empty()) name(key);
        out_ += '{';
        // One flag serves every depth, because close() can restore it without a stack: the
        // enclosing object then has at least one member. So open().uint("a",
        // 1).open("b").close().uint("c", 2).close() gives {"a":1,"b":{},"c":2}.
        first_ = true;
        return *this;
    }
    Json& close() {
        out_ += '}';
        first_ = false;
        return *this;
    }
    // JSON has no form for NaN or infinity, so they become null and the key stays. Finite values
    // get the shortest digits that read back as the same double, so no precision is lost.
    Json& num(std::string_view key, double v) {
        comma();
        name(key);
        if (std::isfinite(v)) out_ += fmt::format("{}", v);
        else out_ += "null";
        return *this;
    }
    // Kept apart from num() because a double cannot hold every integer above 2^53 exactly.
    Json& uint(std::string_view key, std::uint64_t v) {
        comma();
        name(key);
        out_ += fmt::format("{}", v);
        return *this;
    }
    Json& boolean(std::string_view key, bool v) {
        comma();
        name(key);
        out_ += v ? "true" : "false";
        return *this;
    }
    Json& str(std::string_view key, std::string_view v) {
        comma();
        name(key);
        quote(v);
        return *this;
    }
    Json& null(std::string_view key) {
        comma();
        name(key);
        out_ += "null";
        return *this;
    }
    // A reference into the writer, valid only while the writer lives; snapshot_json returns a copy
    // of it.
    const std::string& text() const { return out_; }

private:
    // Must run before each member is written, since it both places the separator and records that
    // the object is no longer empty.
    void comma() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void name(std::string_view key) {
        quote(key);
        out_ += ':';
    }
    void quote(std::string_view v) {
        out_ += '"';
        for (char c : v) {
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            } else {
                out_ += c;
            }
        }
        out_ += '"';
    }

    std::string out_;
    bool first_ = true;
};

// Writes the snapshot in a fixed order with each key present, whatever the values are, so two runs
// can be compared as text. Fields are listed by hand: a member added to IndicatorSnapshot shows up
// only once it is added here as well.
std::string snapshot_json(const IndicatorSnapshot& s) {
    using kelvane::delta::text;
    Json j;
    // Opens the outermost object, which stays open until the last close() before the return.
    j.open().uint("timestamp", s.timestamp).num("price", s.price);

    const auto& e = s.evaluation;
    const auto& in = e.inputs;
    j.open("evaluation");
    // The key is written in both cases, as an object or as null, so a reader can tell that no
    // setup was found from a field that is missing.
    if (e.setup) {
        j.open("setup")
            .str("pattern", setups::text(e.setup->pattern))
            .str("direction", text(e.setup->direction))
            .str("confidence", setups::text(e.setup->confidence))
            .uint("amplifiers", e.setup->amplifiers)
            .str("reasons", e.setup->reasons)
            .close();
    } else {
        j.null("setup");
    }
    // The values the evaluation itself holds. Some keys, such as cdm_momentum and spread_bps, come
    // again further down from the snapshot's own members, so a reader must go by the full path and
    // not by the key alone.
    j.open("inputs")
        .boolean("sweep_present", in.sweep_present)
        .str("sweep_direction", text(in.sweep_direction))
        .num("sweep_confidence", in.sweep_confidence)
        .num("cdm_momentum", in.cdm_momentum)
        .num("vpin_directional", in.vpin_directional)
        .num("flow_imb_5m", in.flow_imb_5m)
        .num("flow_imb_30s", in.flow_imb_30s)
        .num("spread_bps", in.spread_bps)
        .num("vwap_gap", in.vwap_gap)
        .num("cdm_momentum_zscore", in.cdm_momentum_zscore)
        .str("amro_state", setups::text(in.amro_state))
        .boolean("amro_divergence", in.amro_divergence)
        .str("cdm_state", setups::text(in.cdm_state))
        .str("rsi_state", setups::text(in.rsi_state))
        .uint("rsi_score", in.rsi_score)
        .uint("rsi_oversold_count", in.rsi_oversold_count)
        .uint("rsi_overbought_count", in.rsi_overbought_count)
        .boolean("obi_moving", in.obi_moving)
        .boolean("obi_size_skewed", in.obi_size_skewed)
        .boolean("whale_active", in.whale_active)
        .boolean("smart_retail_diverging", in.smart_retail_diverging)
        .boolean("flow_horizon_diverging", in.flow_horizon_diverging)
        .str("vpin_state", setups::text(in.vpin_state))
        .str("vol_regime", processors::text_form(in.vol_regime))
        .str("flow_state", setups::text(in.flow_state))
        .str("smart_money_state", setups::text(in.smart_money_state))
        .str("book_state", setups::text(in.book_state))
        .close();
    j.str("trend_filter", setups::text(e.trend_filter)).str("direction", text(e.direction)).uint("updated_at", e.updated_at);
    // Closes evaluation; the groups that follow are its siblings, not its children.
    j.close();

    j.open("hawkes")
        .num("hawkes_intensity", s.hawkes.hawkes_intensity)
        .num("hawkes_branching", s.hawkes.hawkes_branching)
        .num("hawkes_intensity_zscore", s.hawkes.hawkes_intensity_zscore)
        .boolean("hawkes_cascade", s.hawkes.hawkes_cascade)
        .close();
    j.open("sweep")
        .num("sweep_level", s.sweep.sweep_level)
        .num("sweep_confidence", s.sweep.sweep_confidence)
        .uint("sweep_age", s.sweep.sweep_age)
        .str("sweep_kind", processors::debug_text(s.sweep.sweep_kind))
        .str("sweep_direction", text(s.sweep.sweep_direction))
        .boolean("sweep_active", s.sweep.sweep_active)
        .boolean("sweep_tradeable", s.sweep.sweep_tradeable)
        .close();
    j.open("amro")
        .num("amro_value", s.amro.amro_value)
        .num("amro_upper_thresh", s.amro.amro_upper_thresh)
        .num("amro_lower_thresh", s.amro.amro_lower_thresh)
        .num("amro_period_secs", s.amro.amro_period_secs)
        .boolean("amro_divergence", s.amro.amro_divergence)
        .close();
    j.open("cdm")
        .num("cdm_normalized", s.cdm.cdm_normalized)
        .num("cdm_momentum", s.cdm.cdm_momentum)
        .num("cdm_momentum_zscore", s.cdm.cdm_momentum_zscore)
        .num("cdm_cvd", s.cdm.cdm_cvd)
        .boolean("cdm_divergence", s.cdm.cdm_divergence)
        .close();
    j.open("bipower")
        .num("bipower_jump_ratio", s.bipower.bipower_jump_ratio)
        .num("bipower_continuous_vol", s.bipower.bipower_continuous_vol)
        .num("bipower_jump_vol", s.bipower.bipower_jump_vol)
        .num("bipower_jump_zscore", s.bipower.bipower_jump_zscore)
        .boolean("bipower_jump_detected", s.bipower.bipower_jump_detected)
        .close();
    j.open("volatility")
        .num("vol_1m", s.volatility.vol_1m)
        .num("vol_5m", s.volatility.vol_5m)
        .num("vol_15m", s.volatility.vol_15m)
        .num("vol_1h", s.volatility.vol_1h)
        .num("vol_4h", s.volatility.vol_4h)
        .num("vol_percentile", s.volatility.vol_percentile)
        .str("vol_regime", processors::text_form(s.volatility.vol_regime))
        .boolean("oi_flush", s.volatility.oi_flush)
        .close();
    j.open("vwap")
        .num("vwap_session", s.vwap.vwap_session)
        .num("vwap_daily", s.vwap.vwap_daily)
        .num("vwap_anchored", s.vwap.vwap_anchored)
        .num("vwap_upper_1", s.vwap.vwap_upper_1)
        .num("vwap_lower_1", s.vwap.vwap_lower_1)
        .num("vwap_upper_2", s.vwap.vwap_upper_2)
        .num("vwap_lower_2", s.vwap.vwap_lower_2)
        .boolean("vwap_near", s.vwap.vwap_near)
        .boolean("vwap_converged", s.vwap.vwap_converged)
        .close();
    j.open("funding")
        .num("funding_rate", s.funding.funding_rate)
        .num("funding_zscore", s.funding.funding_zscore)
        .num("funding_change", s.funding.funding_change)
        .num("funding_curvature", s.funding.funding_curvature)
        .num("funding_oi_delta", s.funding.funding_oi_delta)
        .str("funding_oi_regime", processors::text(s.funding.funding_oi_regime))
        .str("funding_leverage_regime", processors::text(s.funding.funding_leverage_regime))
        .close();
    j.open("vpin")
        .num("vpin_rolling", s.vpin.vpin_rolling)
        .num("vpin_directional", s.vpin.vpin_directional)
        .num("vpin_delta", s.vpin.vpin_delta)
        .num("vpin_percentile", s.vpin.vpin_percentile)
        .close();
    j.open("obi")
        .num("obi_depth_imbalance", s.obi.obi_depth_imbalance)
        .num("obi_weighted_imbalance", s.obi.obi_weighted_imbalance)
        .num("obi_count_imbalance", s.obi.obi_count_imbalance)
        .num("obi_size_count_div", s.obi.obi_size_count_div)
        .num("obi_top_imbalance", s.obi.obi_top_imbalance)
        .num("obi_velocity", s.obi.obi_velocity)
        .num("obi_mid", s.obi.obi_mid)
        .num("obi_microprice", s.obi.obi_microprice)
        .num("obi_micro_dev_bps", s.obi.obi_micro_dev_bps)
        .num("obi_micro_zscore", s.obi.obi_micro_zscore)
        .close();
    j.open("wallet_flow")
        .num("wfi_smart_flow", s.wallet_flow.wfi_smart_flow)
        .num("wfi_retail_flow", s.wallet_flow.wfi_retail_flow)
        .num("wfi_divergence", s.wallet_flow.wfi_divergence)
        .num("wfi_whale_rate", s.wallet_flow.wfi_whale_rate)
        .close();
    j.open("flow")
        .num("flow_imb_30s", s.flow.flow_imb_30s)
        .num("flow_imb_1m", s.flow.flow_imb_1m)
        .num("flow_imb_5m", s.flow.flow_imb_5m)
        .num("flow_imb_15m", s.flow.flow_imb_15m)
        .num("flow_imb_1h", s.flow.flow_imb_1h)
        .close();
    // These and the RSI values belong to no group and sit directly in the outermost object,
    // between the groups.
    j.num("spread_bps", s.spread_bps).num("bid", s.bid).num("ask", s.ask).num("mid", s.mid);
    j.num("rsi14_1m", s.rsi14_1m).num("rsi14_5m", s.rsi14_5m).num("rsi14_15m", s.rsi14_15m).num("rsi14_30m", s.rsi14_30m);
    j.open("kyle")
        .num("kyle_lambda", s.kyle.kyle_lambda)
        .num("kyle_lambda_zscore", s.kyle.kyle_lambda_zscore)
        .num("kyle_r_squared", s.kyle.kyle_r_squared)
        .close();
    j.open("entropy")
        .num("entropy_value", s.entropy.entropy_value)
        .num("entropy_normalized", s.entropy.entropy_normalized)
        .num("entropy_roc", s.entropy.entropy_roc)
        .close();
    j.open("resilience")
        .num("resilience_speed", s.resilience.resilience_speed)
        .num("resilience_ratio", s.resilience.resilience_ratio)
        .num("resilience_zscore", s.resilience.resilience_zscore)
        .close();
    // Also at the top level. vol_regime appears here for the third time, after evaluation.inputs
    // and volatility, each time read from a different member.
    j.str("position_state", s.position_state)
        .str("position_direction", text(s.position_direction))
        .num("favorable_bps", s.favorable_bps)
        .num("current_stop", s.current_stop)
        .str("vol_regime", processors::text_form(s.vol_regime))
        .num("equity", s.equity)
        .num("sig_strength", s.sig_strength)
        .num("sig_velocity", s.sig_velocity)
        .uint("event_rate", s.event_rate)
        .boolean("warmed_up", s.warmed_up);
    j.close();
    return j.text();
}

// Decides which frames go on to the converter. A channel that is not listed, including one added
// later, is counted as skipped and does not reach the engine.
bool is_market(Incoming::Channel c) {
    switch (c) {
        case Incoming::Channel::Trades:
        case Incoming::Channel::L2Book:
        case Incoming::Channel::Bbo:
        case Incoming::Channel::ActiveAssetCtx:
        case Incoming::Channel::Candle:
            return true;
        default:
            return false;
    }
}

// The totals overlap and do not add up to lines. An empty line counts only in lines, the greeting
// in lines and skipped, and a frame of another channel in lines, frames and skipped. The counts
// from trades to candles are of events and not of frames, as one frame may give several.
struct Counts {
    std::uint64_t lines = 0, frames = 0, skipped = 0, trades = 0, books = 0, bbos = 0, contexts = 0, candles = 0,
                  ticks = 0, setups = 0;
};

// Builds the engine for one coin, which both the order settings and the engine itself are given.
// The first order id is a constant, so nothing here varies from run to run.
std::unique_ptr<kelvane::engine::Engine> signal_only_engine(const std::string& coin) {
    kelvane::orders::OrderManagerSettings settings;
    settings.coin = coin;
    settings.first_order_id = 1;
    // No client and no key: in signal-only mode the drain sends nothing.
    kelvane::orders::OrderManager orders(nullptr, nullptr, settings);
    auto engine = std::make_unique<kelvane::engine::Engine>(kelvane::config::EngineConfig(40.0), false,
                                                            std::move(orders), std::nullopt, coin);
    // Has to be set before the first dispatch, because the order manager was built without a
    // client to send through.
    engine->set_signal_only(true);
    return engine;
}

// Reads the tape to its end and gives the exit code. The coin is taken by value because a
// coroutine keeps its parameters in its own frame, while a reference could outlive its string once
// the coroutine is suspended.
platform::rt::Task<int> replay(std::string coin) {
    auto engine = signal_only_engine(coin);
    // The converter and the candles are made once, outside the loop, so that every frame of the
    // tape goes through the same two objects.
    kelvane::ingestion::MessageConverter converter(coin, 0);
    kelvane::ingestion::OpenCandles candles;
    std::vector<Event> events;
    Counts n;
    std::uint64_t clock = 0;      // the tape's time: the newest event time seen
    std::uint64_t next_tick = 0;  // 0 until the first event
    // The time of the evaluation reported last, which keeps one result from being printed twice.
    std::uint64_t last_setup_at = 0;

    // Runs after each tick and not after market events. The evaluator's result stays in place
    // between evaluations, so an unchanged updated_at means the setup has been printed already:
    // seen at 5'000'000 on two ticks, it gives one line. The same pattern found again with a new
    // updated_at is a new line and counts again.
    auto report_setup = [&] {
        const auto& r = engine->evaluator().result();
        if (!r.setup || r.updated_at == last_setup_at) return;
        last_setup_at = r.updated_at;
        n.setups += 1;
        fmt::print("setup {} {} {} {}\n", r.updated_at, setups::text(r.setup->pattern),
                   kelvane::delta::text(r.setup->direction), setups::text(r.setup->confidence));
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        // Counted before any line is skipped, so the number in an error message is the line's
        // place in the tape.
        n.lines += 1;
        // This test and the one for the greeting compare the whole line as read, without trimming.
        if (line.empty()) continue;
        // The greeting the exchange may send first is plain text, not a frame.
        if (line == "Websocket connection established.") {
            n.skipped += 1;
            continue;
        }
        auto decoded = quandrel::hypercore::types::decode_incoming(line);
        if (!decoded) {
            fmt::print(stderr, "line {}: {}\n", n.lines, decoded.error().to_string());
            // Ends at once, without counts or snapshot; setup lines printed up to here remain on
            // standard output.
            co_return 1;
        }
        n.frames += 1;
        // The channel is checked before the conversion, which moves the message away.
        if (!is_market(decoded->channel())) {
            n.skipped += 1;
            continue;
        }
        // The clock passed in is the newest time of the events before this frame, so it is 0 for
        // the first market frame.
        converter.convert(std::move(*decoded), candles, clock, events);
        for (auto& event : events) {
            const auto* external = event.external();
            // An event without an external part is dropped: it is neither counted nor dispatched,
            // and it moves no clock.
            if (!external) continue;
            const std::uint64_t ts = external->timestamp();
            // The first event with a time sets where the ticks begin, so the first tick falls
            // exactly on it. A timestamp of 0 does not start them, or the loop below would have to
            // tick from zero up to the present.
            if (next_tick == 0 && ts != 0) next_tick = ts;
            // Catches up on every tick due up to and including this event's time. If the first
            // event is at 1'000'000, the engine ticks there and the next is due at 1'100'000; an
            // event at 1'250'000 then brings ticks at 1'100'000 and 1'200'000 and leaves 1'300'000
            // due. An event older than the next tick brings none.
            while (next_tick != 0 && next_tick <= ts) {
                // Awaited before anything else goes in, so the engine handles ticks and events
                // strictly in tape order.
                co_await engine->dispatch(Event{Event::Tick{next_tick}});
                n.ticks += 1;
                report_setup();
                next_tick += kTickUs;
            }
            // Moves forward only; an event that arrives late keeps its own timestamp but does not
            // turn the clock back.
            if (ts > clock) clock = ts;
            // Counted before the dispatch, because external points into the event, which is moved
            // away there.
            if (external->trade()) n.trades += 1;
            else if (external->book()) n.books += 1;
            else if (external->bbo()) n.bbos += 1;
            else if (external->asset_context()) n.contexts += 1;
            else if (external->candle()) n.candles += 1;
            co_await engine->dispatch(std::move(event));
        }
    }
    // Printed for an empty tape too. No further tick follows the last event, so the ticks end at
    // or before its time.
    fmt::print("lines {}\nframes {}\nskipped {}\ntrades {}\nbooks {}\nbbos {}\ncontexts {}\ncandles {}\nticks {}\nsetups {}\n",
               n.lines, n.frames, n.skipped, n.trades, n.books, n.bbos, n.contexts, n.candles, n.ticks, n.setups);
    // The temporary subscription lives until the end of this full expression, so the snapshot is
    // turned into text within it and not kept for later.
    fmt::print("{}\n", snapshot_json(*engine->subscribe().borrow_and_update()));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard input is read through its own buffer, not a character at a time in step with C's
    // stdio (the output goes through C's stdio only).
    std::ios_base::sync_with_stdio(false);
    std::string coin;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The option counts only with a value after it, which ++i consumes. A trailing --coin or
        // an unknown argument leads to the usage text, and of several --coin options the last one
        // wins.
        if (arg == "--coin" && i + 1 < argc) coin = argv[++i];
        else {
            fmt::print(stderr, "usage: replay --coin COIN < tape.jsonl\n");
            return 2;
        }
    }
    // Catches both a missing option and an empty value, as in --coin "".
    if (coin.empty()) {
        fmt::print(stderr, "usage: replay --coin COIN < tape.jsonl\n");
        return 2;
    }
    // Drives the coroutine to its end on this thread's call; what it returns, 0 or 1, becomes the
    // exit code.
    return platform::rt::block_on(replay(std::move(coin)));
}
