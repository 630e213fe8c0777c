/*
 * Creates the windows from their configs and closes the time-based ones on a clock tick, in config
 * order; other kinds pass through `on_tick` untouched.
 */
#include "core/windowing/manager.hpp"

#include "core/primitives/saturating.hpp"

namespace kelvane::windowing {

std::vector<WindowConfig> default_window_configs() {
    return {
        {5.0, WindowKind::Time, 0},       {30.0, WindowKind::Time, 1},   {300.0, WindowKind::Time, 2},
        {10.0, WindowKind::Volume, 0},    {50.0, WindowKind::Volume, 1}, {1'000'000.0, WindowKind::Dollar, 0},
        {100.0, WindowKind::Tick, 0},
    };
}

WindowManager::WindowManager(std::span<const WindowConfig> configs, std::uint64_t start_time_us) {
    windows_.reserve(configs.size());
    for (const auto& c : configs) windows_.push_back(Window{0.0, start_time_us, c.threshold, c.kind, c.id});
}

ClosedWindows WindowManager::on_tick(std::uint64_t now_us) {
    ClosedWindows closed;
    for (auto& w : windows_) {
        if (w.kind != WindowKind::Time) continue;
        // Saturating, so a tick earlier than the window's start counts as zero elapsed instead of
        // wrapping to a huge unsigned value.
        const double elapsed_secs = static_cast<double>(primitives::saturating_sub(now_us, w.start)) / 1'000'000.0;
        if (w.threshold <= elapsed_secs) {
            closed.push_back({w.kind, w.id});
            // Restarts from the tick itself, so a late tick closes the window once: 5 s from 0,
            // ticked at 12 s, is next due at 17 s.
            w.start = now_us;
            w.acc = 0.0;
        }
    }
    return closed;
}

}  // namespace kelvane::windowing
