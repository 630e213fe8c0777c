// Conversion of one exchange WebSocket message into engine events.
//
// Market channels (trades, l2Book, bbo, activeAssetCtx, candle) become `Event::External` values;
// the user channels (userFills, orderUpdates) become `Event::Fill` values for the engine's coin:
// fills not older than the engine start and not seen before in this run, classified as entry or
// exit by the exchange's direction text, and cancel or reject statuses as `OrderCancelled`.
// Exchange times in ms become µs, decimals become f64. Every other channel gives nothing.
//
//   MessageConverter convert(coin, start_ms);               // one per market task
//   convert.convert(std::move(incoming), candles, now_us, out);   // `out` is cleared first
//
// The same conversion serves the live market task and the replay of recorded frames. It never
// fails: records that do not convert are dropped (or read 0.0 where the field allows it).
#pragma once

#include "core/events/event.hpp"
#include "core/ingestion/open_candles.hpp"
#include "core/ingestion/recent_tids.hpp"
#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/fill.hpp"
#include "exchange/hypercore/types/incoming.hpp"
#include "exchange/hypercore/types/order_status.hpp"
#include "exchange/hypercore/types/order_update.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::ingestion {

inline constexpr std::string_view kWebsocketTarget = "kelvane::ingestion::websocket";

// The nearest f64 to a decimal, exactly as `Decimal::to_f64` rounds it, without going through its
// text for the decimals the exchange sends (mantissa up to 2^53, at most 22 places).
double nearest_f64(const quandrel::Decimal& value);
// A decimal as f64; none when it has no finite value.
std::optional<double> to_f64(const quandrel::Decimal& value);

// The debug text of an order status ("Canceled", "MarginCanceled", "BadAloPxRejected").
std::string_view status_debug_text(quandrel::hypercore::types::OrderStatus status);

// Whether a status tells that the order is gone without (further) fills: every status except
// open, filled and triggered.
bool is_cancel_or_reject(quandrel::hypercore::types::OrderStatus status);

class MessageConverter {
public:
    MessageConverter(std::string coin, std::uint64_t start_ms, std::size_t tid_capacity = RecentTids::kDefaultCapacity);

    // Converts one message; the events are appended to `out` in order after clearing it.
    // `candles` is the open-candle table of the current connection; `now_us` the wall clock
    // (the time of an asset context, which the exchange does not give).
    void convert(quandrel::hypercore::types::Incoming message, OpenCandles& candles, std::uint64_t now_us,
                 std::vector<events::Event>& out);

    // One user fill: its event, or none when it is filtered out.
    std::optional<events::Event> fill_event(const quandrel::hypercore::types::Fill& fill);
    // One order update: its event, or none.
    std::optional<events::Event> order_update_event(
        const quandrel::hypercore::types::OrderUpdate<>& update) const;

    const std::string& coin() const { return coin_; }
    std::uint64_t start_ms() const { return start_ms_; }
    const RecentTids& tids() const { return tids_; }

private:
    std::string coin_;
    std::uint64_t start_ms_;
    RecentTids tids_;
};

}  // namespace kelvane::ingestion
