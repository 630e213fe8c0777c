// Engine construction, the dispatch frame, the market-data path and the snapshot.
#include "core/engine/dispatch.hpp"

#include "core/engine/setups/patterns.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvane::engine {

namespace log = platform::log;
using delta::Direction;
using platform::rt::Task;

namespace {

// Smoothing factor 2 / (N + 1) for N = 200, about 0.00995: with the average at 100, a trade at 101
// moves it to about 100.00995.
constexpr double kPriceEmaAlpha = 2.0 / 201.0;

// Writes one debug line per closed window; the level check comes first so that the loop and its
// fields cost nothing when debug logging is off.
void log_closed_windows(const windowing::ClosedWindows& closed, std::string_view message) {
    if (!log::enabled(log::Level::Debug)) return;
    for (const windowing::ClosedWindow& w : closed)
        log::debug(kDispatchLogTarget, message, {log::field("kind", w.kind), log::field("index", int(w.id))});
}

}  // namespace

// strategy_ reads orders.size_scale() and notifier_ reads coin before those parameters are moved
// into orders_ and coin_. Members initialise in declaration order, not in the order of this list,
// so the class must keep declaring strategy_ before orders_ and notifier_ before coin_. Without a
// telemetry channel, telemetry_ is a default-constructed sender.
Engine::Engine(config::EngineConfig config, bool metrics_enabled, orders::OrderManager orders,
               std::optional<platform::rt::Sender<telemetry::TelemetryEvent>> telemetry, std::string coin)
    : snapshot_tx_(platform::rt::watch(Snapshot::initial()).tx),
      cdm_(config.cdm),
      vpin_(config.vpin),
      obi_(config.obi_ema_span),
      wallet_flow_(config.wallet_flow),
      evaluator_(config.setup),
      strategy_(config, orders.size_scale()),
      orders_(std::move(orders)),
      windows_(default_window_configs(), 0),
      metrics_(metrics_enabled),
      notifier_(notify::Notifier::from_env(coin)),
      coin_(std::move(coin)),
      maker_fee_(config.maker_fee),
      taker_fee_(config.taker_fee),
      stop_bps_(config.stop_bps),
      telemetry_(telemetry ? telemetry::TelemetrySender(std::move(*telemetry)) : telemetry::TelemetrySender{}) {
    queued_.reserve(8);
}

// Shares the switch in rsi_of; the cast is harmless because rsi_of only selects a member and the
// result goes back out as const.
const RsiProcessor& Engine::rsi(events::RsiInterval interval) const {
    return const_cast<Engine*>(this)->rsi_of(interval);
}

RsiProcessor& Engine::rsi_of(events::RsiInterval interval) {
    switch (interval) {
        case events::RsiInterval::OneMinute: return rsi_1m_;
        case events::RsiInterval::FiveMinutes: return rsi_5m_;
        case events::RsiInterval::FifteenMinutes: return rsi_15m_;
        case events::RsiInterval::ThirtyMinutes: return rsi_30m_;
    }
    // Reached only by a value outside the four listed intervals, which then falls back to the
    // one-minute processor.
    return rsi_1m_;
}

// ---- the dispatch frame ----

Task<void> Engine::dispatch(events::Event incoming) {
    // Must come before the store takes the event, since `incoming` is moved from on the next
    // statement.
    metrics_.record(incoming);
    // The store takes the event itself; the handlers read it there (the store is written only
    // here, one event at a time, so the slot holds it until this dispatch is done).
    const events::Event& event = store_.keep(std::move(incoming));
    // Each accessor yields a null pointer when the event is of another kind, so at most one
    // handler runs; an event that matches none is still counted and stored.
    if (const auto* external = event.external()) {
        if (const auto* trade = external->trade()) {
            // Only the order drain may suspend, and it runs (with a coroutine frame) only when it
            // has work: the common trade takes no frame beyond this one.
            const TradeChanges changes = on_trade(*trade);
            if (drain_waiting()) co_await drain(trade->timestamp);
            // Runs after any drain, so the snapshot it publishes shows the state the drain left
            // behind.
            finish_trade(trade->timestamp, changes);
        } else if (const auto* book = external->book()) {
            on_book(*book);
        } else if (const auto* bbo = external->bbo()) {
            on_bbo(*bbo);
        } else if (const auto* context = external->asset_context()) {
            on_context(*context);
        } else if (const auto* candle = external->candle()) {
            on_candle(*candle);
        }
    } else if (const auto* tick = event.tick()) {
        co_await on_tick(tick->timestamp);
    } else if (const auto* fill = event.fill()) {
        co_await on_fill(*fill);
    } else if (const auto* update = event.equity_update()) {
        co_await on_equity_update(*update);
    }
}

// ---- market data ----

Engine::TradeChanges Engine::on_trade(const events::ExternalEvent::Trade& t) {
    if (log::enabled(log::Level::Trace))
        log::trace(kDispatchLogTarget, "trade",
                   {log::field("tid", t.tid), log::field("price", t.price), log::field("size", t.size)});
    now_ = t.timestamp;
    // Taking the maximum keeps the exchange time from moving backwards when a trade carries an
    // older timestamp; now_ above follows the trade as it is.
    orders_.exchange_time = std::max(orders_.exchange_time, t.timestamp);
    last_price_ = t.price;
    trades_since_eval_ += 1;
    // The first trade seeds the average with its own price; blending it with the starting value
    // would leave the average far off for hundreds of trades.
    if (!price_ema_seen_) {
        price_ema_ = t.price;
        price_ema_seen_ = t.price;
    } else {
        price_ema_ = kPriceEmaAlpha * t.price + (1.0 - kPriceEmaAlpha) * price_ema_;
    }

    log_closed_windows(windows_.on_trade(t.size, t.price), "window completed (trade)");

    TradeChanges changes;
    // Volatility and flow are updated first because the AMRO and sweep processors below read their
    // outputs for this same trade.
    changes.volatility = volatility_.on_trade(t);
    flow_.on_trade(t);
    funding_.record_price(t.price);
    kyle_.on_trade(t);
    bipower_.on_trade(t);
    hawkes_.on_trade(t);
    entropy_.on_trade(t);
    // Takes the volatility and flow outputs as they stand after this trade; moving it above their
    // updates would feed it values one trade old.
    changes.amro = amro_.on_trade(t, volatility_.outputs(), flow_.outputs());
    changes.vwap = vwap_.on_trade(t);
    changes.cdm = cdm_.on_trade(t);
    changes.vpin = vpin_.on_trade(t);
    changes.wallet = wallet_flow_.on_trade(t);
    resilience_.on_trade(t);
    // Depends on funding_ having recorded this price and on volatility_ having seen this trade, so
    // it stays below both.
    changes.sweep = sweep_.on_trade(t, funding_.outputs(), volatility_.outputs());

    // Exits are checked on each trade, warmed up or not, unless paused. The price is this trade's,
    // but the evaluator result is the latest one stored, as nothing in this method refreshes it.
    if (!exits_paused()) strategy_.check_exits(t.timestamp, evaluator_.result(), t.price);
    return changes;
}

// The warm-up check comes first, so the trade that completes the warm-up already has its changes
// merged and a snapshot published. Earlier trades stop at the return: their change flags are
// dropped and they publish nothing, though the processors have already learned from them.
void Engine::finish_trade(std::uint64_t timestamp, const TradeChanges& changes) {
    check_warmup_transition();
    if (!warmed_up_) return;
    pending_flags_.merge(changes.volatility);
    pending_flags_.merge(changes.amro);
    pending_flags_.merge(changes.vwap);
    pending_flags_.merge(changes.cdm);
    pending_flags_.merge(changes.vpin);
    pending_flags_.merge(changes.wallet);
    pending_flags_.sweep |= changes.sweep;
    publish_snapshot(timestamp);
}

void Engine::on_book(const events::BookEvent& book) {
    const auto changes = obi_.on_book(book);
    resilience_.on_book(book);
    // Book changes seen before the warm-up is complete are dropped, as for trades, but the
    // snapshot below is published either way.
    if (warmed_up_ && (changes.changed || changes.velocity_flipped)) pending_flags_.merge(changes);
    publish_snapshot(book.timestamp);
}

void Engine::on_bbo(const events::ExternalEvent::Bbo& bbo) {
    const double mid = (bbo.bid + bbo.ask) / 2.0;
    // Spread relative to the mid price: bid 99.99 and ask 100.01 give 0.02 / 100 * 10000 = 2 bps.
    // A mid of zero or below gives 0 instead of a division by zero.
    spread_bps_ = mid > 1e-12 ? (bbo.ask - bbo.bid) / mid * 10'000.0 : 0.0;
    bid_ = bbo.bid;
    ask_ = bbo.ask;
    mid_ = mid;
    wide_spread_ = spread_bps_ > kWideSpreadBps;
    publish_snapshot(bbo.timestamp);
}

void Engine::on_context(const events::ExternalEvent::AssetContext& context) {
    (void)funding_.on_context(context);
    // Open interest arrives only with the asset context, so this volatility check runs here and
    // not on the trade path.
    volatility_.check_oi_flush(context.open_interest);
    publish_snapshot(context.timestamp);
}

void Engine::on_candle(const events::ExternalEvent::Candle& candle) {
    rsi_of(candle.interval).update(candle.close);
    publish_snapshot(candle.timestamp);
}

// Feeds each list front to back through the same update() that live candles use, so the closes
// must run from oldest to newest. An empty list leaves its processor as it was.
void Engine::warm_up_candles(const std::vector<double>& closes_1m, const std::vector<double>& closes_5m,
                             const std::vector<double>& closes_15m, const std::vector<double>& closes_30m) {
    for (double c : closes_1m) rsi_1m_.update(c);
    for (double c : closes_5m) rsi_5m_.update(c);
    for (double c : closes_15m) rsi_15m_.update(c);
    for (double c : closes_30m) rsi_30m_.update(c);
    log::info(kDispatchLogTarget, "RSI14 processors warmed up from historical candle data",
              {log::field("candles_1m", closes_1m.size()), log::field("candles_5m", closes_5m.size()),
               log::field("candles_15m", closes_15m.size()), log::field("candles_30m", closes_30m.size()),
               log::fixed("rsi14_1m", rsi_1m_.rsi, 2), log::fixed("rsi14_5m", rsi_5m_.rsi, 2),
               log::fixed("rsi14_15m", rsi_15m_.rsi, 2), log::fixed("rsi14_30m", rsi_30m_.rsi, 2)});
}

// A one-way switch: once all three processors have reached their minimum counts together,
// warmed_up_ is set and later calls return at once.
void Engine::check_warmup_transition() {
    if (warmed_up_) return;
    if (volatility_.trade_count() >= kWarmupTrades && cdm_.window_count() >= kWarmupCdmWindows &&
        vpin_.bucket_count() >= kWarmupVpinBuckets) {
        warmed_up_ = true;
        log::info(kDispatchLogTarget, "Engine warmed up -- scoring and execution enabled");
    }
}

void Engine::log_warmup_progress(std::uint64_t now) {
    // Stays silent until a first price is known. The check for an earlier `now` must precede the
    // subtraction, because the times are unsigned and a negative difference would wrap to a huge
    // value and pass as an elapsed period.
    if (last_price_ == 0.0 || now < last_warmup_log_time_ || now - last_warmup_log_time_ < kWarmupLogPeriodUs)
        return;
    last_warmup_log_time_ = now;
    auto ready = [](bool r) { return r ? "ready" : "warming"; };
    log::info(kDispatchLogTarget, "warmup progress",
              {log::field("volatility", ready(volatility_.trade_count() >= kWarmupTrades)),
               log::field("cdm", ready(cdm_.window_count() >= kWarmupCdmWindows)),
               log::field("vpin", ready(vpin_.bucket_count() >= kWarmupVpinBuckets)),
               log::fixed("price", last_price_, 2)});
}

// ---- the snapshot ----

void Engine::publish_snapshot(std::uint64_t now) {
    // Written in place into the channel's value under its write lock: every field is written,
    // nothing of the (large) value is copied or moved, and the setup's reason text reuses its
    // buffer. Receivers see one new version, as with a replaced value.
    snapshot_tx_.send_modify([&](Snapshot& s) { fill_snapshot(s, now); });
}

void Engine::fill_snapshot(Snapshot& s, std::uint64_t now) const {
    // The snapshot still holds the previous publication's values, so the position fields are reset
    // first; the branches below set only those that apply to their state. With no position, the
    // defaults stand.
    s.position_state = telemetry::kNoPosition;
    s.position_direction = Direction::Flat;
    s.favorable_bps = 0.0;
    s.current_stop = 0.0;
    const strategy::PositionState& state = strategy_.state();
    if (const auto* entering = state.entering()) {
        s.position_state = telemetry::kEntering;
        s.position_direction = entering->direction;
        s.current_stop = entering->stop_price;
    } else if (const auto* open = state.open()) {
        s.position_state = telemetry::kOpen;
        s.position_direction = open->direction;
        // Guards the division; with an entry price of zero, favorable_bps keeps its reset value of
        // 0.
        if (open->entry_price != 0.0) {
            const double bps = (last_price_ - open->entry_price) / open->entry_price * 10'000.0;
            // Positive means the price moved in the position's favour: entry 100 and last price
            // 100.5 give +50 for a long and -50 for a short.
            s.favorable_bps = open->direction == Direction::Long ? bps : -bps;
        }
        s.current_stop = open->current_stop;
    } else if (const auto* exiting = state.exiting()) {
        s.position_state = telemetry::kExiting;
        // Only the direction is reported while exiting; the stop and favorable_bps stay at 0.
        s.position_direction = exiting->position.direction;
    }

    const setups::SetupEvaluation& result = evaluator_.result();
    s.evaluation = result;  // copies the reason text into the value's own buffer
    // Recomputed at every publication from the stored evaluation, so it changes only when the
    // evaluator's result does.
    s.sig_strength = setups::compute_signal_strength(result.inputs, result.direction);

    s.hawkes = hawkes_.outputs();
    s.sweep = sweep_.outputs();
    s.amro = amro_.outputs();
    s.cdm = cdm_.outputs();
    s.bipower = bipower_.outputs();
    s.volatility = volatility_.outputs();
    // Copied from the volatility outputs just written, so it must follow that assignment or it
    // would lag by one snapshot.
    s.vol_regime = s.volatility.vol_regime;
    s.vwap = vwap_.outputs();
    s.funding = funding_.outputs();
    s.vpin = vpin_.outputs();
    s.obi = obi_.outputs();
    s.wallet_flow = wallet_flow_.outputs();
    s.flow = flow_.outputs();
    s.kyle = kyle_.outputs();
    s.entropy = entropy_.outputs();
    s.resilience = resilience_.outputs();
    s.rsi14_1m = rsi_1m_.rsi;
    s.rsi14_5m = rsi_5m_.rsi;
    s.rsi14_15m = rsi_15m_.rsi;
    s.rsi14_30m = rsi_30m_.rsi;
    s.spread_bps = spread_bps_;
    s.bid = bid_;
    s.ask = ask_;
    s.mid = mid_;
    s.price = last_price_;
    s.equity = equity_;
    // The raw number of trades counted so far, not divided by any time span.
    s.event_rate = trades_since_eval_;
    s.warmed_up = warmed_up_;
    s.sig_velocity = strategy_.strength_velocity();
    // The market-data handlers pass their event's own timestamp, so this is event time and not a
    // clock reading.
    s.timestamp = now;
}

}  // namespace kelvane::engine
