/*
 * Counts events into a window, samples the latency of external ones, and logs and resets when an
 * event finds the window due. No timer drives it, so a quiet spell delays the report, and rates
 * divide by the time really elapsed. Latency needs the wall clock to compare with event
 * timestamps, while the window uses the monotonic clock, which adjustments cannot stretch.
 */
#include "core/metrics/metrics_tracker.hpp"

#include "platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelvane::metrics {

namespace {
std::uint64_t wall_clock_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
}  // namespace

MetricsTracker::MetricsTracker(bool enabled, Clock::time_point now) : enabled_(enabled), window_start_(now) {}

void MetricsTracker::record(const events::Event& event) {
    if (!enabled_) return;
    record(event, wall_clock_us(), Clock::now());
}

void MetricsTracker::record(const events::Event& event, std::uint64_t wall_now_us, Clock::time_point now) {
    if (!enabled_) return;
    ++total_;
    if (const auto* ext = event.external()) {
        const std::uint64_t ts = ext->timestamp();
        // A local clock behind the event's timestamp counts as 0 instead of wrapping.
        latencies_[ring_pos_] = wall_now_us > ts ? wall_now_us - ts : 0;
        ring_pos_ = (ring_pos_ + 1) % kLatencySamples;
        // The length stops at 256 while the position wraps: sample 257 overwrites slot 0, the
        // oldest.
        ring_len_ = std::min(ring_len_ + 1, kLatencySamples);
        if (ext->trade()) ++trades_;
        else if (ext->book()) ++books_;
        else if (ext->bbo()) ++bbos_;
        else if (ext->asset_context()) ++contexts_;
    } else if (event.tick()) {
        ++ticks_;
    }
    // Checked after counting, so the event that triggers the report belongs to the window being
    // closed.
    if (now - window_start_ >= kReportInterval) report(now);
}

std::string MetricsTracker::rates_line(double elapsed) const {
    auto rate = [&](std::uint64_t n) { return static_cast<double>(n) / elapsed; };
    return fmt::format("📊 [{:.1f}s] {:.0f} msg/s | trades={:.0f}/s books={:.0f}/s bbos={:.0f}/s ctx={:.0f}/s ticks={:.0f}/s",
                       elapsed, rate(total_), rate(trades_), rate(books_), rate(bbos_), rate(contexts_), rate(ticks_));
}

std::string MetricsTracker::latency_line() const {
    double p50 = 0, p95 = 0, p99 = 0;
    const std::size_t n = ring_len_;
    if (n > 0) {
        std::array<std::uint64_t, kLatencySamples> sorted = latencies_;
        // Only the first `n` slots belong to this window. With 256 samples the percentiles read
        // indexes 128, 243 and 253; with one, all read index 0.
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
        p50 = static_cast<double>(sorted[n / 2]) / 1000.0;
        p95 = static_cast<double>(sorted[std::min(n * 95 / 100, n - 1)]) / 1000.0;
        p99 = static_cast<double>(sorted[std::min(n * 99 / 100, n - 1)]) / 1000.0;
    }
    return fmt::format("\u23F1\uFE0F  latency: p50={:.1f}ms p95={:.1f}ms p99={:.1f}ms | backpressure warnings={}", p50,
                       p95, p99, backpressure_warnings_);
}

void MetricsTracker::report(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - window_start_).count();
    platform::log::info(kLogTarget, rates_line(elapsed));
    platform::log::info(kLogTarget, latency_line());
    trades_ = books_ = bbos_ = contexts_ = ticks_ = total_ = 0;
    // The samples themselves stay, but a length of 0 keeps them out of the next window's
    // percentiles.
    ring_pos_ = ring_len_ = 0;
    backpressure_warnings_ = 0;
    window_start_ = now;
}

void MetricsTracker::final_report() { final_report(Clock::now()); }

void MetricsTracker::final_report(Clock::time_point now) {
    if (enabled_ && total_ > 0) report(now);
}

}  // namespace kelvane::metrics
