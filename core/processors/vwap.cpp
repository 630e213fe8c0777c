/*
 * Feeds each accepted trade into three running VWAPs and derives from them the deviation bands,
 * the near and converged flags and the price's zone, reporting a flag or zone only when it differs
 * from the state the previous accepted trade left. The trade path alone writes the published
 * outputs, while the tick path empties the session and daily accumulators by the clock. The two
 * paths share the accumulators and the last price, which tells a tick whether anything has traded
 * yet. The anchored accumulator is restarted inside the trade path, from swing extremes and
 * completed volume windows.
 */
#include "core/processors/vwap.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane::processors {

namespace log = platform::log;

namespace {
constexpr double kMinVolume = 1e-12;
// A VWAP of 0 stands for "none yet", so the checks below compare against this before they use one.
constexpr double kMinVwap = 1e-12;

constexpr std::array<windowing::WindowConfig, 1> kWindows{
    windowing::WindowConfig{VwapProcessor::kWindowVolume, windowing::WindowKind::Volume, 0}};
}  // namespace

// Each deviation is taken from the VWAP that already includes the trade, and earlier deviations
// are not recomputed when the VWAP moves. Trades of size 1 at 100 and then 110 give a VWAP of 105,
// a deviation of 5, a mean of 2.5 and a squared sum of 12.5, so sigma is about 3.54.
void VwapAccumulator::add(double price, double size) {
    volume += size;
    price_volume += price * size;
    if (volume <= kMinVolume) {
        // Nothing traded yet with any weight: there is no VWAP to deviate from, and a deviation
        // from 0 (the whole price) would swamp the spread of the whole day.
        vwap = 0.0;
        return;
    }
    vwap = price_volume / volume;
    count += 1;
    const double x = price - vwap;
    const double delta = x - dev_mean;
    dev_mean += delta / static_cast<double>(count);
    dev_m2 += (x - dev_mean) * delta;
}

void VwapAccumulator::restart(double price, double size) {
    volume = size;
    price_volume = price * size;
    vwap = size > kMinVolume ? price : 0.0;
    count = 1;
    dev_mean = price - vwap;
    dev_m2 = 0.0;
}

double VwapAccumulator::sigma() const {
    // The count is unsigned, so count - 1 would be 0 for one trade and wrap around for none.
    if (count < 2) return 0.0;
    return std::sqrt(dev_m2 / static_cast<double>(count - 1));
}

std::string_view debug_text(VwapZone zone) {
    switch (zone) {
        case VwapZone::Below2Sigma: return "Below2Sigma";
        case VwapZone::Below1Sigma: return "Below1Sigma";
        case VwapZone::Within: return "Within";
        case VwapZone::Above1Sigma: return "Above1Sigma";
        case VwapZone::Above2Sigma: return "Above2Sigma";
    }
    return "Within";
}

std::ostream& operator<<(std::ostream& os, VwapZone zone) { return os << debug_text(zone); }

VwapProcessor::VwapProcessor() : windows_(kWindows, 0) {}

VwapChanges VwapProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    VwapChanges changes;
    const double price = trade.price;
    const double size = trade.size;
    // This must stay ahead of every state change, because a single NaN would remain in the running
    // sums. It also guarantees a positive price for the divisions by price below. A size of zero
    // passes.
    if (!std::isfinite(price) || price <= 0.0 || !std::isfinite(size) || size < 0.0) return changes;

    session_.add(price, size);
    daily_.add(price, size);
    anchored_.add(price, size);
    outputs_.vwap_session = session_.vwap;
    outputs_.vwap_daily = daily_.vwap;
    outputs_.vwap_anchored = anchored_.vwap;

    const double sigma = daily_.sigma();
    outputs_.vwap_upper_1 = outputs_.vwap_daily + sigma;
    outputs_.vwap_lower_1 = outputs_.vwap_daily - sigma;
    outputs_.vwap_upper_2 = outputs_.vwap_daily + 2.0 * sigma;
    outputs_.vwap_lower_2 = outputs_.vwap_daily - 2.0 * sigma;

    last_price_ = price;

    bool near = false;
    // The distance is relative to the trade price: at 50,000 the price must lie less than 50 from
    // the session VWAP or, failing that, the daily one.
    if (outputs_.vwap_session > kMinVwap && std::fabs(price - outputs_.vwap_session) / price < kNearFraction) {
        near = true;
    } else if (outputs_.vwap_daily > kMinVwap && std::fabs(price - outputs_.vwap_daily) / price < kNearFraction) {
        near = true;
    }
    outputs_.vwap_near = near;
    if (near != near_) {
        changes.near_changed = true;
        near_ = near;
    }

    bool converged = false;
    if (outputs_.vwap_session > kMinVwap && outputs_.vwap_daily > kMinVwap && outputs_.vwap_anchored > kMinVwap) {
        const double largest = std::max({outputs_.vwap_session, outputs_.vwap_daily, outputs_.vwap_anchored});
        const double smallest = std::min({outputs_.vwap_session, outputs_.vwap_daily, outputs_.vwap_anchored});
        // At a price of 50,000 the three VWAPs must span less than 100. The anchored value is the
        // one before any restart further down.
        converged = kConvergedFraction * price > largest - smallest;
    }
    outputs_.vwap_converged = converged;
    if (converged != converged_) {
        changes.converged_changed = true;
        converged_ = converged;
    }

    VwapZone zone = VwapZone::Within;
    if (outputs_.vwap_daily >= kMinVwap) {
        // The outer band is tested before the inner one, since a price beyond two sigma also
        // satisfies the one-sigma test.
        if (price <= outputs_.vwap_lower_2) {
            zone = VwapZone::Below2Sigma;
        } else if (price <= outputs_.vwap_lower_1) {
            zone = VwapZone::Below1Sigma;
        } else if (price >= outputs_.vwap_upper_2) {
            zone = VwapZone::Above2Sigma;
        } else if (price >= outputs_.vwap_upper_1) {
            zone = VwapZone::Above1Sigma;
        }
    }
    if (zone != zone_) {
        changes.zone_changed = true;
        zone_ = zone;
    }

    // Both extremes start at infinity, so the first trade sets them both. Zeroing the counter
    // before windows are counted means that a trade which makes a new high and completes a window
    // leaves it at 1.
    if (price > swing_high_) {
        swing_high_ = price;
        windows_since_high_ = 0;
    }
    if (price < swing_low_) {
        swing_low_ = price;
        windows_since_low_ = 0;
    }

    // The counters rise by one per trade that completes windows, however many it completes.
    if (!windows_.on_trade(size, price).empty()) {
        windows_since_high_ += 1;
        windows_since_low_ += 1;
        bool reset = false;
        // The high side wins when both counters are due. The low counter then keeps its value, so
        // it can trigger its own restart at the next trade that completes a window, unless a new
        // low comes first.
        if (windows_since_high_ >= anchor_windows_) {
            swing_high_ = price;
            windows_since_high_ = 0;
            reset = true;
        } else if (windows_since_low_ >= anchor_windows_) {
            swing_low_ = price;
            windows_since_low_ = 0;
            reset = true;
        }
        if (reset) {
            anchored_.restart(price, size);
            // The outputs were filled before the restart, so the anchored value has to be
            // published again.
            outputs_.vwap_anchored = anchored_.vwap;
            changes.anchor_reset = true;
        }
    }
    return changes;
}

VwapChanges VwapProcessor::on_tick(std::uint64_t now_us) {
    VwapChanges changes;
    // At 10:00 UTC this gives 36,000 seconds, and 36,000 / 28,800 truncates to session 1.
    const std::uint64_t secs_of_day = (now_us / 1'000'000) % kDaySecs;
    const auto session = static_cast<std::uint8_t>(secs_of_day / kSessionSecs);
    const std::uint64_t day = now_us / kDayUs;

    // The session rule comes first, also at the first tick: trades seen before it belong to the
    // session that was current when they came (session 0 until a first tick), so a first tick in
    // another session empties the session accumulator like any session change.
    if (session != current_session_) {
        if (last_price_ > 0.0) {
            log::info(kVwapLogTarget, "VWAP session anchor reset",
                      {log::field("prev_session", static_cast<unsigned>(current_session_)),
                       log::field("new_session", static_cast<unsigned>(session))});
            session_ = VwapAccumulator{};
            changes.anchor_reset = true;
        }
        // With no trade yet there is nothing to empty, but the session has still begun.
        current_session_ = session;
    }

    // Day 0 means that no tick has come yet. Unlike the session rule, this one reports a reset
    // even when nothing has traded.
    if (day != current_day_ && current_day_ != 0) {
        daily_ = VwapAccumulator{};
        current_day_ = day;
        changes.anchor_reset = true;
    }

    // The first tick starts the day without a reset.
    if (current_day_ == 0) current_day_ = day;
    return changes;
}

}  // namespace kelvane::processors
