/*
 * Turns one counter of evaluations without a trade into the stale flag and the alarm, reminder and
 * recovery log lines.
 */
#include "core/engine/stale_feed.hpp"

#include "platform/log.hpp"

#include <limits>

namespace kelvane::engine {

namespace {
constexpr std::string_view kTarget = "kelvane::engine::dispatch";
}

void StaleFeedWatch::on_evaluation(std::uint64_t trades_since_eval) {
    using platform::log::field;
    if (trades_since_eval == 0) {
        // Stops at the maximum, as a wrap to 0 would reach 30 again and repeat the alarm.
        if (stale_seconds_ < std::numeric_limits<std::uint32_t>::max()) ++stale_seconds_;
        if (stale_seconds_ == kAlarmStreak) {
            platform::log::error(kTarget, "no trades received for 30 seconds — feed may be dead",
                                 {field("streak", stale_seconds_)});
            feed_stale_ = true;
        }
        // Silent at the alarm itself, since 30 % 60 is not 0.
        if (feed_stale_ && stale_seconds_ % kReminderEvery == 0) {
            platform::log::warn(kTarget, "feed still stale, waiting for reconnect", {field("streak", stale_seconds_)});
        }
        return;
    }
    // Logged before the reset below, which would erase the streak.
    if (feed_stale_) {
        platform::log::info(kTarget, "feed recovered — trades flowing again", {field("stale_seconds", stale_seconds_)});
        feed_stale_ = false;
    }
    stale_seconds_ = 0;
}

}  // namespace kelvane::engine
