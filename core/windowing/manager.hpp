// A set of sampling windows fed with ticks and trades; reports which of them closed.
//
// The engine's own manager runs the seven default windows (5 s, 30 s, 300 s; 10 and 50 coins;
// 1,000,000 in notional; 100 trades) and only logs their closes. Several processors own a private
// manager with a single Volume window that drives their epochs and buckets.
//
//   WindowManager windows(default_window_configs(), 0);
//   for (auto w : windows.on_trade(trade.size, trade.price)) ...   // size first, price second
//   for (auto w : windows.on_tick(now_us)) ...
//
// Volume and Dollar windows carry the excess over their threshold into the next window; a window
// closes at most once per call, so after a trade larger than two thresholds it closes again on the
// next trade. Nothing allocates after construction.
#pragma once

#include "core/windowing/closed_windows.hpp"
#include "core/windowing/window.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::windowing {

// The engine's windows, in order: Time 5 s, 30 s, 300 s (ids 0, 1, 2); Volume 10, 50 (ids 0, 1);
// Dollar 1,000,000 (id 0); Tick 100 (id 0).
std::vector<WindowConfig> default_window_configs();

class WindowManager {
public:
    // One window per configuration, in order, each with `acc` 0 and `start` = `start_time_us`.
    WindowManager(std::span<const WindowConfig> configs, std::uint64_t start_time_us);

    // Closes every Time window whose threshold (seconds) has passed since it started; a closed
    // window restarts at `now_us`.
    ClosedWindows on_tick(std::uint64_t now_us);
    // Feeds one trade to the Volume, Dollar and Tick windows (inline: every trade runs several
    // managers).
    ClosedWindows on_trade(double size, double price);

    std::span<const Window> windows() const { return windows_; }

private:
    std::vector<Window> windows_;
};

inline ClosedWindows WindowManager::on_trade(double size, double price) {
    ClosedWindows closed;
    for (auto& w : windows_) {
        switch (w.kind) {
            case WindowKind::Time:
                break;
            case WindowKind::Volume:
            case WindowKind::Dollar:
                w.acc += w.kind == WindowKind::Volume ? size : size * price;
                if (w.acc >= w.threshold) {
                    closed.push_back({w.kind, w.id});
                    w.acc -= w.threshold;
                }
                break;
            case WindowKind::Tick:
                w.acc += 1.0;
                if (w.acc >= w.threshold) {
                    closed.push_back({w.kind, w.id});
                    w.acc = 0.0;
                }
                break;
        }
    }
    return closed;
}

}  // namespace kelvane::windowing
