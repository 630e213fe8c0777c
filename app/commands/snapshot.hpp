// The page's live view of the running engine: `get_live_snapshot` copies the engine's latest
// published `IndicatorSnapshot` from the run's handle and flattens the part the dashboard shows
// into a `SnapshotDto`; null while no engine is in the slot.
//
//   auto dto = co_await snapshot::get_live_snapshot(state);   // nullopt: no engine
//
// The snapshot watch's read access is held only for the copy, and reading never marks the value
// as seen. Enumerations travel as their capitalised variant names ("Long", "StructuralUp",
// "Medium"), unlike the lower-case texts the database stores.
#pragma once

#include "app/state.hpp"
#include "core/telemetry/snapshot.hpp"
#include "platform/rt.hpp"
#include "platform/shell/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::commands {
class Args;
}

namespace velmora_app::commands::snapshot {

// The result of get_live_snapshot; keys in this order. Non-finite numbers are written as null.
struct SnapshotDto {
    std::uint64_t timestamp = 0;
    double rsi14_1m = 0.0;
    double rsi14_5m = 0.0;
    double rsi14_15m = 0.0;
    double rsi14_30m = 0.0;
    double amro = 0.0;
    double vpin = 0.0;
    double obi = 0.0;
    double cdm = 0.0;
    double wfi = 0.0;
    double flow_imbalance = 0.0;
    double smart_money = 0.0;
    std::string volatility_regime;
    std::string trend_filter;
    std::string direction;
    std::uint8_t quality = 0;
    std::uint8_t leading_pts = 0;
    std::string position_state;
    std::string position_direction;
    std::optional<double> entry_price;  // the snapshot carries no entry price: always null
    std::optional<double> favorable_bps;
    double last_price = 0.0;
    double equity = 0.0;
};

// The variant names the page receives.
std::string_view variant_name(kelvane::delta::Direction direction);
std::string_view variant_name(kelvane::engine::setups::TrendFilter trend);
std::string_view variant_name(kelvane::processors::VolRegime regime);

SnapshotDto to_dto(const kelvane::telemetry::IndicatorSnapshot& snapshot);
std::string to_json(const SnapshotDto& dto);

// The command body: the current run's latest snapshot, or nothing when the slot is empty.
platform::rt::Task<std::optional<SnapshotDto>> get_live_snapshot(AppState& state);

// The entry of the command table.
void get_live_snapshot_call(const platform::shell::Invocation& call, const Args& args);

}  // namespace velmora_app::commands::snapshot
