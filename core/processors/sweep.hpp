// Liquidity sweeps: the price runs through a standing high or low of the tape and then either snaps
// back into the old range (a reversal) or keeps going (a continuation).
//
// `SweepProcessor` keeps its own clock of 0.5-coin volume windows, the rolling high and low of the
// price (each forgotten after 50 windows without a new extreme), and the mean and variance of the
// volume per window. A trade beyond an extreme that has stood for at least two windows starts a
// pending sweep; the sweep is scored at the first trade back inside the old range, or at the first
// trade two windows later, from how unusual its largest trade and its volume were, the sign of the
// open-interest change and the volatility percentile. The published signal stays active for ten
// windows; only reversals are tradeable, short after a swept high, long after a swept low. The
// engine calls it last of the trade processors, after the volatility and funding processors whose
// outputs it reads:
//
//   bool emitted = sweep.on_trade(trade, funding.outputs(), volatility.outputs());
//
// No detection starts within three windows of the last signal (nor in the first three windows).
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "core/delta/direction.hpp"
#include "core/events/external_event.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/processors/funding_oi.hpp"
#include "core/processors/volatility.hpp"
#include "core/windowing/manager.hpp"

namespace kelvane::processors {

enum class SweepPhase : std::uint8_t { HighSwept, LowSwept, Idle };
enum class SweepKind : std::uint8_t { StrongReversal, Reversal, Continuation, Weak, NoSweep };

// The debug forms: the variant names.
std::string_view debug_text(SweepPhase phase);
std::string_view debug_text(SweepKind kind);
std::ostream& operator<<(std::ostream& os, SweepPhase phase);
std::ostream& operator<<(std::ostream& os, SweepKind kind);

struct SweepOutputs {
    double sweep_level = 0.0;       // price of the sweeping trade of the last signal
    double sweep_confidence = 0.0;  // 0 to 1
    std::uint64_t sweep_age = 0;    // windows since the last signal
    SweepKind sweep_kind = SweepKind::NoSweep;
    delta::Direction sweep_direction = delta::Direction::Flat;
    bool sweep_active = false;
    bool sweep_tradeable = false;
};

// How a finished sweep is scored.
struct SweepScore {
    SweepKind kind = SweepKind::NoSweep;
    double confidence = 0.0;
    bool tradeable = false;

    friend bool operator==(const SweepScore&, const SweepScore&) = default;
};

// What a finished sweep is scored from: the window-volume statistics beside it, the open-interest
// change and the volatility percentile.
struct SweepEvidence {
    bool reversal = false;        // the price came back inside the swept level
    double max_trade_size = 0.0;  // largest trade since the sweep
    double volume_since = 0.0;    // volume since the sweep, the sweeping trade included
    double window_mean = 0.0;     // mean volume per window
    double window_var = 0.0;      // its variance
    double funding_oi_delta = 0.0;
    double vol_percentile = 0.0;
};

class SweepProcessor {
public:
    SweepProcessor();

    static SweepScore score(const SweepEvidence& evidence);

    // True when this trade emitted a new signal. A trade whose price is not a positive number or
    // whose size is not a non-negative number is left out (it would stand as an extreme, or turn the
    // window statistics into NaN, for the rest of the run).
    bool on_trade(const events::ExternalEvent::Trade& trade, const FundingOiOutputs& funding,
                  const VolatilityOutputs& volatility) {
        return on_trade(trade, funding.funding_oi_delta, volatility.vol_percentile);
    }
    // The same with the two values it reads of those processors.
    bool on_trade(const events::ExternalEvent::Trade& trade, double funding_oi_delta, double vol_percentile);

    const SweepOutputs& outputs() const { return out_; }
    SweepPhase phase() const { return phase_; }
    std::uint64_t window_index() const { return window_index_; }

private:
    void close_windows(std::size_t closed);
    bool detect(double price, double size);
    void follow_extremes(double price);
    void publish(const SweepScore& score);

    windowing::WindowManager windows_;
    double volume_in_window_ = 0.0;
    primitives::EwZScore window_stats_;
    std::uint64_t window_index_ = 0;
    double rolling_high_;
    double rolling_low_;
    std::uint64_t windows_since_high_ = 0;
    std::uint64_t windows_since_low_ = 0;
    std::uint64_t last_signal_window_ = 0;
    std::uint64_t cooldown_windows_ = 3;
    std::uint64_t active_windows_ = 10;
    SweepPhase phase_ = SweepPhase::Idle;
    double sweep_price_ = 0.0;
    std::uint64_t sweep_window_ = 0;
    double swept_level_ = 0.0;
    double volume_since_ = 0.0;
    double max_trade_size_ = 0.0;
    SweepOutputs out_;
};

}  // namespace kelvane::processors
