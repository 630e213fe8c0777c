// The stale-feed watchdog of the engine's once-a-second evaluation.
//
// Each evaluation reports how many trades arrived since the previous one. Thirty evaluations in a
// row without a trade raise the alarm (ERROR once) and set the stale flag, which holds back entry
// decisions (exits and timers go on); while it stays stale, a reminder follows every 60th
// evaluation. The first evaluation that saw a trade clears it (INFO) and restarts the count.
//
//   feed.on_evaluation(trades_since_eval);
//   if (!feed.stale()) strategy.on_signal_change(ctx);
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane::engine {

class StaleFeedWatch {
public:
    static constexpr std::uint32_t kAlarmStreak = 30;
    static constexpr std::uint32_t kReminderEvery = 60;

    // One evaluation with the number of trades seen since the previous one.
    void on_evaluation(std::uint64_t trades_since_eval);

    bool stale() const { return feed_stale_; }
    // Consecutive evaluations without a trade.
    std::uint32_t stale_seconds() const { return stale_seconds_; }

private:
    std::uint32_t stale_seconds_ = 0;
    bool feed_stale_ = false;
};

}  // namespace kelvane::engine
