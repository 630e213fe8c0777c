/*
 * Moves order events and closed trades into the telemetry channel, logging a failed send; without
 * a channel, both overloads return before touching the record.
 */
#include "core/telemetry/order_telemetry.hpp"

#include "platform/log.hpp"

namespace kelvane::telemetry {

namespace {
// The engine sends; its failures are logged as the engine's.
constexpr std::string_view kSenderLogTarget = "kelvane::engine::dispatch";
}  // namespace

void TelemetrySender::send(OrderTelemetry record) {
    if (!tx_) return;
    // Copied first because the record is moved into the channel event below, and the error log
    // still needs its name afterwards.
    std::string event = record.event;
    if (!tx_->try_send(TelemetryEvent{std::move(record)}))
        platform::log::error(kSenderLogTarget, "telemetry channel closed: channel closed",
                             {platform::log::field("event", event)});
}

void TelemetrySender::send(ClosedTrade record) {
    if (!tx_) return;
    if (!tx_->try_send(TelemetryEvent{std::move(record)}))
        platform::log::error(kSenderLogTarget, "telemetry channel closed: channel closed",
                             {platform::log::field("event", "trade_closed")});
}

}  // namespace kelvane::telemetry
