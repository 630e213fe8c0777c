/*
 * Waits for the next due time, stamps an event with the clock and awaits its send, so a refused
 * send ends the loop.
 */
#include "core/ingestion/timer.hpp"

#include "platform/log.hpp"

namespace kelvane::ingestion {

platform::rt::Task<void> run_timer(EventSender event_tx, WallClock clock) {
    auto ticks = platform::rt::interval(kTickPeriod);
    platform::log::info(kTimerTarget, "Timer task started (100ms interval)");
    for (;;) {
        co_await ticks.tick();
        events::Event tick{events::Event::Tick{now_us(clock)}};
        if (!co_await event_tx.send(std::move(tick))) co_return;
    }
}

}  // namespace kelvane::ingestion
