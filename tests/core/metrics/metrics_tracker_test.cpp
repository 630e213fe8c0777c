/*
 * Checks the tracker's periodic and final report lines without any sleeping, because all times are
 * passed in. The time point given to `record` moves the ten-second window, while the wall clock in
 * microseconds serves only to measure latency against the event's own timestamp. The lines are
 * compared whole, so a change to the report format has to be made here too.
 */
#include "core/metrics/metrics_tracker.hpp"
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::metrics::MetricsTracker;
using namespace std::chrono_literals;

// An arbitrary origin: the other times are offsets from it.
const MetricsTracker::Clock::time_point t0{};

// Timestamps are in microseconds. Price and size are fillers, as the reports do not show them.
Event trade_at(std::uint64_t ts) { return Event{ExternalEvent{ExternalEvent::Trade{.timestamp = ts, .price = 1, .size = 1}}}; }
Event book_at(std::uint64_t ts) {
    ExternalEvent::Book b;
    b.timestamp = ts;
    return Event{ExternalEvent{b}};
}
Event bbo_at(std::uint64_t ts) { return Event{ExternalEvent{ExternalEvent::Bbo{ts, 1, 2}}}; }
Event tick_at(std::uint64_t ts) { return Event{Event::Tick{ts}}; }

// Keeps only the tracker's own records, in the order they were logged.
std::vector<std::string> lines(const platform::log::Capture& c) {
    std::vector<std::string> out;
    for (const auto& e : c.events())
        if (e.target == kelvane::metrics::kLogTarget) out.push_back(e.message);
    return out;
}

TEST(MetricsTracker, DisabledCountsAndLogsNothing) {
    platform::log::Capture capture;
    MetricsTracker m(false, t0);
    // The events run to 19 s, past the end of a window, so an enabled tracker would have reported
    // on the way.
    for (int i = 0; i < 20; ++i) m.record(trade_at(0), 5000, t0 + i * 1s);
    m.final_report(t0 + 30s);
    EXPECT_TRUE(lines(capture).empty());
}

TEST(MetricsTracker, WindowReportsRatesAndLatencies) {
    struct Case {
        const char* name;
        std::vector<std::pair<Event, std::uint64_t>> events;  // event and wall clock µs
        const char* rates;
        const char* latency;
    };
    std::vector<Case> cases;
    {
        // 12,500 - 10,000 = 2,500 microseconds, shown as 2.5 ms. One event in ten seconds is 0.1
        // per second and prints as 0.
        Case c{"one sample of 2500 us", {{trade_at(10'000), 12'500}}, "📊 [10.0s] 0 msg/s | trades=0/s books=0/s bbos=0/s ctx=0/s ticks=0/s",
               "⏱️  latency: p50=2.5ms p95=2.5ms p99=2.5ms | backpressure warnings=0"};
        cases.push_back(c);
    }
    {
        // 30 ticks over ten seconds make 3 per second.
        Case c{"ticks only", {}, "📊 [10.0s] 3 msg/s | trades=0/s books=0/s bbos=0/s ctx=0/s ticks=3/s",
               "⏱️  latency: p50=0.0ms p95=0.0ms p99=0.0ms | backpressure warnings=0"};
        for (int i = 0; i < 30; ++i) c.events.push_back({tick_at(1), 1});
        cases.push_back(c);
    }
    {
        // 300 exchange events, latencies 1..300 ms: only the last 256 (45..300) stay; p95 is index 243.
        Case c{"ring keeps the last 256", {}, "📊 [10.0s] 30 msg/s | trades=10/s books=10/s bbos=10/s ctx=0/s ticks=0/s",
               "⏱️  latency: p50=173.0ms p95=288.0ms p99=298.0ms | backpressure warnings=0"};
        for (int i = 1; i <= 300; ++i) {
            const std::uint64_t lat = static_cast<std::uint64_t>(i) * 1000;
            // The remainder of `i` gives each of the three kinds 100 events, so 10 per second. Of
            // the 256 samples kept, p50 is index 128 (45 + 128 = 173) and p99 index 253 (45 + 253
            // = 298).
            c.events.push_back({i % 3 == 0 ? trade_at(1'000'000) : i % 3 == 1 ? book_at(1'000'000) : bbo_at(1'000'000),
                                1'000'000 + lat});
        }
        cases.push_back(c);
    }
    {
        // The event is stamped later than the wall clock. The unsigned difference would wrap to a
        // huge number, so such a latency has to count as 0.
        Case c{"clock behind the exchange", {{trade_at(9'000'000), 1'000}}, "📊 [10.0s] 0 msg/s | trades=0/s books=0/s bbos=0/s ctx=0/s ticks=0/s",
               "⏱️  latency: p50=0.0ms p95=0.0ms p99=0.0ms | backpressure warnings=0"};
        cases.push_back(c);
    }
    for (auto& c : cases) {
        platform::log::Capture capture;
        MetricsTracker m(true, t0);
        // Every event inside the window; the last one, at 10 s, closes it and counts in it.
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            m.record(c.events[i].first, c.events[i].second, i + 1 == c.events.size() ? t0 + 10s : t0 + 1s);
            if (i + 1 < c.events.size()) {
                EXPECT_TRUE(lines(capture).empty()) << c.name;
            }
        }
        EXPECT_EQ(lines(capture), (std::vector<std::string>{c.rates, c.latency})) << c.name;
        // The window starts again from nothing.
        EXPECT_EQ(m.latency_line(), "⏱️  latency: p50=0.0ms p95=0.0ms p99=0.0ms | backpressure warnings=0") << c.name;
    }
}

// With no events the final report stays silent. Otherwise it divides by the time really elapsed: 4
// trades in 4 s make 1 per second, although the window is not full.
TEST(MetricsTracker, FinalReportOnlyAfterEvents) {
    platform::log::Capture capture;
    MetricsTracker m(true, t0);
    m.final_report(t0 + 3s);
    EXPECT_TRUE(lines(capture).empty());
    for (int i = 0; i < 4; ++i) m.record(trade_at(0), 2'000, t0 + 1s);
    m.record(Event{Event::EquityUpdate{.equity = 5}}, 0, t0 + 2s);
    m.final_report(t0 + 4s);
    EXPECT_EQ(lines(capture), (std::vector<std::string>{
                                  "📊 [4.0s] 1 msg/s | trades=1/s books=0/s bbos=0/s ctx=0/s ticks=0/s",
                                  "⏱️  latency: p50=2.0ms p95=2.0ms p99=2.0ms | backpressure warnings=0"}));
}

}  // namespace
