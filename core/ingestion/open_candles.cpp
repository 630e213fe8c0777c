/*
 * Live updates and backfilled candles both pass through one record of the highest close time fed
 * per interval, which only moves up. Clearing the open slots leaves that record alone.
 */
#include "core/ingestion/open_candles.hpp"

namespace kelvane::ingestion {

bool OpenCandles::take(events::RsiInterval interval, std::uint64_t close_time) {
    auto& fed = fed_close_[events::index(interval)];
    if (close_time <= fed) return false;
    fed = close_time;
    return true;
}

std::optional<events::ExternalEvent::Candle> OpenCandles::update(events::RsiInterval interval, std::uint64_t open_time,
                                                                 double close, std::uint64_t close_time) {
    auto& slot = entries_[events::index(interval)];
    std::optional<events::ExternalEvent::Candle> completed;
    // `take` stands last because it changes the record: a repeat of the forming candle must fail
    // the open-time test first, or it would be marked as fed.
    if (slot && slot->open_time != 0 && slot->open_time != open_time && take(interval, slot->close_time)) {
        completed = events::ExternalEvent::Candle{slot->close_time * 1000, slot->close, interval};
    }
    slot = Entry{open_time, close, close_time};
    return completed;
}

bool OpenCandles::take_backfilled(events::RsiInterval interval, std::uint64_t close_time) {
    return take(interval, close_time);
}

bool OpenCandles::empty() const {
    for (const auto& e : entries_)
        if (e) return false;
    return true;
}

}  // namespace kelvane::ingestion
