// Volume-weighted average prices of the coin: per 8-hour session, per UTC day and since the last
// swing anchor, with deviation bands around the daily one.
//
// `VwapProcessor` adds every trade to three accumulators (session, daily, anchored), each holding
// its volume, price × volume, trade count and the running mean and spread (Welford) of the price
// minus its current VWAP. The daily spread σ gives the bands `vwap_upper_1/2` and `vwap_lower_1/2`
// (daily VWAP ± σ, ± 2σ). The engine's tick empties the session accumulator when a new session
// starts (00:00, 08:00, 16:00 UTC; logged) and the daily one when a new UTC day starts. The anchored
// accumulator restarts from the current trade when five 5.0-coin volume windows pass without a new
// swing high (or, failing that, without a new swing low). Each trade also reports whether the price
// came near a VWAP, whether the three VWAPs converged, and when the price changed its band zone.
//
//   auto changes = vwap.on_trade(trade);  // in the engine's trade path
//   auto reset = vwap.on_tick(now_us);    // at every engine tick
//
// Outputs change only on trades: after a reset the published VWAPs keep their values until the next
// trade. A trade whose price is not a positive number, or whose size is negative or not a number,
// is left out entirely and reports nothing.
#pragma once

#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/windowing/manager.hpp"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>

namespace kelvane::processors {

inline constexpr std::string_view kVwapLogTarget = "kelvane::processors::vwap";

// One running VWAP with the Welford mean and squared-deviation sum of price minus that VWAP.
struct VwapAccumulator {
    double volume = 0.0;
    double price_volume = 0.0;
    std::uint64_t count = 0;
    double dev_mean = 0.0;
    double dev_m2 = 0.0;
    double vwap = 0.0;

    void add(double price, double size);
    // Restarts from one trade alone.
    void restart(double price, double size);
    // Standard deviation of the price around the VWAP; 0 with fewer than two trades.
    double sigma() const;
};

enum class VwapZone : std::uint8_t { Below2Sigma, Below1Sigma, Within, Above1Sigma, Above2Sigma };

std::string_view debug_text(VwapZone zone);
std::ostream& operator<<(std::ostream& os, VwapZone zone);

struct VwapOutputs {
    double vwap_session = 0.0;
    double vwap_daily = 0.0;
    double vwap_anchored = 0.0;
    double vwap_upper_1 = 0.0;
    double vwap_lower_1 = 0.0;
    double vwap_upper_2 = 0.0;
    double vwap_lower_2 = 0.0;
    bool vwap_near = false;
    bool vwap_converged = false;
};

struct VwapChanges {
    bool near_changed = false;
    bool converged_changed = false;
    bool zone_changed = false;
    bool anchor_reset = false;
};

class VwapProcessor {
public:
    static constexpr double kWindowVolume = 5.0;
    static constexpr std::uint64_t kAnchorWindows = 5;
    static constexpr double kNearFraction = 0.001;
    static constexpr double kConvergedFraction = 0.002;
    static constexpr std::uint64_t kSessionSecs = 28'800;
    static constexpr std::uint64_t kDaySecs = 86'400;
    static constexpr std::uint64_t kDayUs = 86'400'000'000;

    VwapProcessor();

    VwapChanges on_trade(const events::ExternalEvent::Trade& trade);
    // Empties the session accumulator (after a trade) when `now_us` falls in another 8-hour
    // session than the current one (session 0 before the first tick), and the daily one on another
    // UTC day; the first tick starts the day without a reset. Only `anchor_reset` of the result is
    // ever set.
    VwapChanges on_tick(std::uint64_t now_us);

    const VwapOutputs& outputs() const { return outputs_; }
    VwapZone zone() const { return zone_; }
    const VwapAccumulator& session() const { return session_; }
    const VwapAccumulator& daily() const { return daily_; }
    const VwapAccumulator& anchored() const { return anchored_; }
    std::uint8_t current_session() const { return current_session_; }
    std::uint64_t current_day() const { return current_day_; }

private:
    VwapAccumulator session_;
    VwapAccumulator daily_;
    VwapAccumulator anchored_;
    windowing::WindowManager windows_;
    double swing_high_ = -std::numeric_limits<double>::infinity();
    double swing_low_ = std::numeric_limits<double>::infinity();
    std::uint64_t windows_since_high_ = 0;
    std::uint64_t windows_since_low_ = 0;
    std::uint64_t anchor_windows_ = kAnchorWindows;
    double last_price_ = 0.0;
    std::uint64_t current_day_ = 0;
    std::uint8_t current_session_ = 0;
    bool near_ = false;
    bool converged_ = false;
    VwapZone zone_ = VwapZone::Within;
    VwapOutputs outputs_;
};

static_assert(OnTrade<VwapProcessor>);
static_assert(OnTick<VwapProcessor>);

}  // namespace kelvane::processors
