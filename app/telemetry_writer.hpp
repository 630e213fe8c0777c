// The telemetry writer of one engine run: order records become rows of the orders table as they
// arrive, closed positions rows of the trades table, and once a second the engine's latest
// published snapshot (when it changed and has a time) becomes one indicators, one signal and one
// heartbeat row.
//
//   platform::rt::spawn(telemetry_writer::telemetry_writer_task(db, std::move(telemetry_rx),
//                                                               engine.snapshots(), "BTC"));
//
// Every row is its own statement (committed as it is written: nothing is lost to a kill but the
// row being written). A failed write is logged at WARN and the task goes on. The task ends once
// the engine has closed the telemetry channel and every queued record is written.
#pragma once

#include "app/db.hpp"
#include "core/telemetry/order_telemetry.hpp"
#include "core/telemetry/snapshot.hpp"
#include "platform/rt.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora_app::telemetry_writer {

inline constexpr std::string_view kLogTarget = "velmora_app::telemetry_writer";

using kelvane::telemetry::ClosedTrade;
using kelvane::telemetry::IndicatorSnapshot;
using kelvane::telemetry::OrderTelemetry;
using kelvane::telemetry::TelemetryEvent;

db::Result<void> write_order(Database& db, const OrderTelemetry& order);
db::Result<void> write_trade(Database& db, const ClosedTrade& trade);
db::Result<void> write_indicators(Database& db, const IndicatorSnapshot& snapshot, std::string_view coin);
db::Result<void> write_signal(Database& db, const IndicatorSnapshot& snapshot, std::string_view coin);
db::Result<void> write_heartbeat(Database& db, const IndicatorSnapshot& snapshot, std::string_view coin);

// The run's writer with its one-second timer.
platform::rt::Task<void> telemetry_writer_task(std::shared_ptr<Database> db,
                                               platform::rt::Receiver<TelemetryEvent> telemetry_rx,
                                               platform::rt::WatchReceiver<IndicatorSnapshot> snapshots,
                                               std::string coin);

// The same, ticking on each message of `ticks` instead of a timer (tests drive the cadence).
struct Tick {};
platform::rt::Task<void> telemetry_writer_task(std::shared_ptr<Database> db,
                                               platform::rt::Receiver<TelemetryEvent> telemetry_rx,
                                               platform::rt::WatchReceiver<IndicatorSnapshot> snapshots,
                                               std::string coin, platform::rt::Receiver<Tick> ticks);

}  // namespace velmora_app::telemetry_writer
