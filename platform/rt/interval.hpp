// A periodic timer. The first tick completes at once; ticks missed while the caller was busy
// are delivered one after another, without waiting, until the schedule has caught up (each
// tick's deadline is the previous one plus the period).
//
//   auto iv = platform::rt::interval(std::chrono::seconds(1));
//   for (;;) { co_await iv.tick(); ... }
#pragma once

#include "platform/rt/notify.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace platform::rt {

class Interval {
public:
    using Clock = std::chrono::steady_clock;

    Interval(Clock::time_point start, Clock::duration period) : next_(start), period_(period) {
        if (period <= Clock::duration::zero()) throw std::invalid_argument("interval period must be positive");
    }

    // Waits for the next tick and gives its scheduled instant.
    Task<Clock::time_point> tick() {
        for (;;) {
            if (auto t = poll()) co_return *t;
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, next_);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }

    // The tick that is due, if any, without waiting (used by tick() and select).
    std::optional<Clock::time_point> poll() {
        if (Clock::now() < next_) return std::nullopt;
        auto t = next_;
        next_ += period_;
        return t;
    }

    // The instant of the next tick.
    Clock::time_point deadline() const { return next_; }
    Clock::duration period() const { return period_; }
    // Restarts the schedule: the next tick one period from now.
    void reset() { next_ = Clock::now() + period_; }

private:
    Clock::time_point next_;
    Clock::duration period_;
};

// An interval whose first tick is now.
inline Interval interval(Interval::Clock::duration period) { return Interval(Interval::Clock::now(), period); }
// An interval whose first tick is at `start`.
inline Interval interval_at(Interval::Clock::time_point start, Interval::Clock::duration period) {
    return Interval(start, period);
}

}  // namespace platform::rt
