// How many events of each kind the engine handles per second and how late market data arrives
// (wall clock minus the exchange's event time), written to the log every 10 seconds.
//
//   MetricsTracker metrics(enabled);
//   metrics.record(event);        // first thing for every dispatched event
//   metrics.final_report();       // once, when the engine loop ends
//
// Switched off (as a normal run builds it) every call returns at once and nothing is logged.
// `record` allocates nothing: plain counters and a ring of the last 256 latency samples.
#pragma once

#include "core/events/event.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace kelvane::metrics {

inline constexpr std::string_view kLogTarget = "kelvane::metrics";

class MetricsTracker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLatencySamples = 256;
    static constexpr Clock::duration kReportInterval = std::chrono::seconds(10);

    explicit MetricsTracker(bool enabled, Clock::time_point now = Clock::now());

    // Counts the event; reports when the window is 10 s or older. `wall_now_us` is the wall clock
    // in µs since the Unix epoch, `now` the monotonic clock (both injected for tests).
    void record(const events::Event& event);
    void record(const events::Event& event, std::uint64_t wall_now_us, Clock::time_point now);

    // Writes the two log lines and starts a new window.
    void report(Clock::time_point now);
    // Reports when enabled and anything was recorded.
    void final_report();
    void final_report(Clock::time_point now);

    bool enabled() const { return enabled_; }

    // The two report lines for a window of `elapsed_secs` (without logging or resetting).
    std::string rates_line(double elapsed_secs) const;
    std::string latency_line() const;

private:
    bool enabled_;
    Clock::time_point window_start_;
    std::uint64_t trades_ = 0, books_ = 0, bbos_ = 0, contexts_ = 0, ticks_ = 0, total_ = 0;
    std::array<std::uint64_t, kLatencySamples> latencies_{};
    std::size_t ring_pos_ = 0;
    std::size_t ring_len_ = 0;
    std::uint64_t backpressure_warnings_ = 0;
};

}  // namespace kelvane::metrics
