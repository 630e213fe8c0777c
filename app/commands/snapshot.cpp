/*
 * Serves the page's snapshot request by copying the engine's latest snapshot, flattening it and
 * writing it as JSON. `get_live_snapshot_call` spawns a coroutine and returns at once; that
 * coroutine awaits `get_live_snapshot`, then answers with the text from `to_json`, or with a
 * literal null when the slot is empty. The engine slot in `AppState` is shared and is reached
 * under its lock, while `to_dto` and `to_json` work on values of their own.
 */
#include "app/commands/snapshot.hpp"

#include "app/commands/args.hpp"
#include "exchange/json/writer.hpp"

#include <utility>

namespace velmora_app::commands::snapshot {

using kelvane::telemetry::IndicatorSnapshot;
using platform::rt::Task;
using platform::shell::Invocation;

namespace {

// Takes the invocation by value: the copy lives in the coroutine frame, so the responder is still
// there after the dispatcher's reference is gone.
Task<void> answer_snapshot(Invocation call) {
    const auto dto = co_await get_live_snapshot(*call.app.state<AppState>());
    call.responder.resolve_json(dto ? to_json(*dto) : std::string("null"));
}

}  // namespace

std::string_view variant_name(kelvane::delta::Direction direction) {
    using kelvane::delta::Direction;
    switch (direction) {
        case Direction::Long: return "Long";
        case Direction::Short: return "Short";
        case Direction::Flat: return "Flat";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer; the switch has
    // no default, so compilers can warn when a new enumerator lacks a case.
    return "Flat";
}

std::string_view variant_name(kelvane::engine::setups::TrendFilter trend) {
    using kelvane::engine::setups::TrendFilter;
    switch (trend) {
        case TrendFilter::Ranging: return "Ranging";
        case TrendFilter::StructuralUp: return "StructuralUp";
        case TrendFilter::StructuralDown: return "StructuralDown";
    }
    return "Ranging";
}

std::string_view variant_name(kelvane::processors::VolRegime regime) {
    using kelvane::processors::VolRegime;
    switch (regime) {
        case VolRegime::Low: return "Low";
        case VolRegime::Medium: return "Medium";
        case VolRegime::High: return "High";
    }
    return "Low";
}

SnapshotDto to_dto(const IndicatorSnapshot& s) {
    SnapshotDto dto;
    dto.timestamp = s.timestamp;
    dto.rsi14_1m = s.rsi14_1m;
    dto.rsi14_5m = s.rsi14_5m;
    dto.rsi14_15m = s.rsi14_15m;
    dto.rsi14_30m = s.rsi14_30m;
    dto.amro = s.amro.amro_value;
    dto.vpin = s.vpin.vpin_rolling;
    dto.obi = s.obi.obi_weighted_imbalance;
    dto.cdm = s.cdm.cdm_momentum;
    dto.wfi = s.wallet_flow.wfi_smart_flow;
    dto.flow_imbalance = s.flow.flow_imb_1m;
    dto.smart_money = s.wallet_flow.wfi_divergence;
    dto.volatility_regime = variant_name(s.vol_regime);
    dto.trend_filter = variant_name(s.trend_filter());
    dto.direction = variant_name(s.signal_direction());
    // Without a setup there is nothing to count, so quality is 0; the test comes before the
    // dereference.
    dto.quality = s.setup() ? s.setup()->amplifiers : 0;
    // Repeats quality under a second key: a setup with 3 amplifiers gives 3 in both fields.
    dto.leading_pts = dto.quality;
    dto.position_state = s.position_state;
    dto.position_direction = variant_name(s.position_direction);
    // Byte for byte: every other state, whatever its text, carries the value.
    if (s.position_state != kelvane::telemetry::kNoPosition) dto.favorable_bps = s.favorable_bps;
    dto.last_price = s.price;
    dto.equity = s.equity;
    return dto;
}

std::string to_json(const SnapshotDto& d) {
    quandrel::json::Writer w;
    const auto number = [&](std::string_view key, double value) {
        w.key(key);
        w.number(value);  // NaN and infinities become null
    };
    // The key goes out before the value is looked at, so an absent value keeps its place in the
    // object.
    const auto optional = [&](std::string_view key, const std::optional<double>& value) {
        w.key(key);
        w.optional(value, [&](double v) { w.number(v); });
    };
    w.begin_object();
    w.key("timestamp");
    w.unsigned_integer(d.timestamp);
    number("rsi14_1m", d.rsi14_1m);
    number("rsi14_5m", d.rsi14_5m);
    number("rsi14_15m", d.rsi14_15m);
    number("rsi14_30m", d.rsi14_30m);
    number("amro", d.amro);
    number("vpin", d.vpin);
    number("obi", d.obi);
    number("cdm", d.cdm);
    number("wfi", d.wfi);
    number("flow_imbalance", d.flow_imbalance);
    number("smart_money", d.smart_money);
    w.key("volatility_regime");
    w.string(d.volatility_regime);
    w.key("trend_filter");
    w.string(d.trend_filter);
    w.key("direction");
    w.string(d.direction);
    w.key("quality");
    w.unsigned_integer(d.quality);
    w.key("leading_pts");
    w.unsigned_integer(d.leading_pts);
    w.key("position_state");
    w.string(d.position_state);
    w.key("position_direction");
    w.string(d.position_direction);
    optional("entry_price", d.entry_price);
    optional("favorable_bps", d.favorable_bps);
    number("last_price", d.last_price);
    number("equity", d.equity);
    w.end_object();
    // `take` consumes the writer, so this must stay its last use.
    return std::move(w).take();
}

Task<std::optional<SnapshotDto>> get_live_snapshot(AppState& state) {
    // The guard lives until the coroutine ends, which keeps the handle in the slot while its
    // snapshot is read. Nothing is awaited after this point, so the lock is not held across
    // another suspension.
    auto slot = co_await state.engine.lock();
    if (!*slot) co_return std::nullopt;
    // Read access only for the copy; the value is not marked as seen.
    const IndicatorSnapshot copy = (*slot)->snapshot_rx.get();
    // Flattening works on the copy, after the watch's read access has ended but still under the
    // slot lock.
    co_return to_dto(copy);
}

void get_live_snapshot_call(const Invocation& call, const Args&) { platform::rt::spawn(answer_snapshot(call)); }

}  // namespace velmora_app::commands::snapshot
