/*
 * Turns trades into at most one pending sweep at a time and then scores, publishes or drops it. A
 * trade first advances the volume-window clock, which updates the window statistics and ages the
 * rolling extremes and the published signal. With nothing pending, the trade may then start a
 * sweep or extend the extremes; with one pending, it adds to the evidence and may settle it. Ages
 * are counted in closed windows rather than in time, so the clock has to move before the trade is
 * judged.
 */
#include "core/processors/sweep.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/primitives/saturating.hpp"

namespace kelvane::processors {

namespace {

// Indexed by the enumerator's value, so both tables must keep the order of their enums.
constexpr std::array<std::string_view, 3> kPhaseDebug{"HighSwept", "LowSwept", "Idle"};
constexpr std::array<std::string_view, 5> kKindDebug{"StrongReversal", "Reversal", "Continuation", "Weak",
                                                     "NoSweep"};

// The processor's clock: one Volume window of 0.5 coin units.
constexpr std::array<windowing::WindowConfig, 1> kWindows{
    windowing::WindowConfig{.threshold = 0.5, .kind = windowing::WindowKind::Volume, .id = 0}};
constexpr std::uint64_t kForgetAfterWindows = 50;
constexpr std::uint64_t kStandingWindows = 2;  // an extreme must have stood this long to be swept
constexpr std::uint64_t kDecideAfterWindows = 2;
// A pending sweep gets past the deciding age only when one trade closes several windows at once:
// at age 1, a trade that closes five more makes it 6, and the sweep is dropped without a signal.
constexpr std::uint64_t kExpireAfterWindows = 5;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The larger of two values, the other one when either is NaN.
double max_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

}  // namespace

std::string_view debug_text(SweepPhase phase) { return kPhaseDebug[static_cast<std::size_t>(phase)]; }
std::string_view debug_text(SweepKind kind) { return kKindDebug[static_cast<std::size_t>(kind)]; }
std::ostream& operator<<(std::ostream& os, SweepPhase phase) { return os << debug_text(phase); }
std::ostream& operator<<(std::ostream& os, SweepKind kind) { return os << debug_text(kind); }

// The infinite extremes lose to any finite price, so the first trade that reaches follow_extremes
// sets both.
SweepProcessor::SweepProcessor()
    : windows_(kWindows, 0),
      window_stats_(primitives::EwZScore::with_span(30)),
      rolling_high_(-kInf),
      rolling_low_(kInf) {}

bool SweepProcessor::on_trade(const events::ExternalEvent::Trade& trade, double funding_oi_delta,
                              double vol_percentile) {
    const double price = trade.price;
    const double size = trade.size;
    if (!(std::isfinite(price) && price > 0.0 && std::isfinite(size) && size >= 0.0)) return false;

    // Added before the windows close, so the trade that fills a window counts in it with its whole
    // size.
    volume_in_window_ += size;
    close_windows(windows_.on_trade(size, price).size());

    if (phase_ == SweepPhase::Idle) {
        const bool cooled_down = primitives::saturating_sub(window_index_, last_signal_window_) >= cooldown_windows_;
        // Starting a sweep is not yet a signal, hence false; detect has already moved the extremes
        // itself.
        if (cooled_down && detect(price, size)) return false;
        // Runs during the cooldown too: a break in that time just becomes the new extreme and
        // restarts its standing count.
        follow_extremes(price);
        return false;
    }

    volume_since_ += size;
    max_trade_size_ = max_of(max_trade_size_, size);
    const std::uint64_t age = primitives::saturating_sub(window_index_, sweep_window_);
    // The comparison is strict, so a trade exactly at the swept level is not a reversal.
    const bool reversal = phase_ == SweepPhase::HighSwept ? price < swept_level_ : price > swept_level_;
    if (age > kExpireAfterWindows) {
        phase_ = SweepPhase::Idle;
    } else if (age >= kDecideAfterWindows || reversal) {
        // Must come before the phase goes back to Idle, because publish reads the phase to choose
        // the direction.
        publish(score({.reversal = reversal,
                       .max_trade_size = max_trade_size_,
                       .volume_since = volume_since_,
                       .window_mean = window_stats_.mean,
                       .window_var = window_stats_.var,
                       .funding_oi_delta = funding_oi_delta,
                       .vol_percentile = vol_percentile}));
        phase_ = SweepPhase::Idle;
        follow_extremes(price);
        return true;
    }
    follow_extremes(price);
    return false;
}

// The first closed window receives all the accumulated volume and the others zero: with 1.7 coins
// and three closed windows the statistics see 1.7, 0, 0. Nothing is carried into the next window.
void SweepProcessor::close_windows(std::size_t closed) {
    if (closed == 0) return;
    window_stats_.update(volume_in_window_);
    for (std::size_t i = 1; i < closed; ++i) window_stats_.update(0.0);
    for (std::size_t i = 0; i < closed; ++i) {
        // The count is raised before the test, so the 51st close without a new high is the one
        // that drops it.
        if (++windows_since_high_ > kForgetAfterWindows) {
            rolling_high_ = -kInf;
            windows_since_high_ = 0;
        }
        if (++windows_since_low_ > kForgetAfterWindows) {
            rolling_low_ = kInf;
            windows_since_low_ = 0;
        }
        if (out_.sweep_active) {
            out_.sweep_age += 1;
            if (out_.sweep_age >= active_windows_) out_.sweep_active = false;
        }
    }
    window_index_ += closed;
    volume_in_window_ = 0.0;
}

// A trade beyond a standing extreme starts a pending sweep; true when it did.
bool SweepProcessor::detect(double price, double size) {
    // The old extreme is saved as the swept level before the price replaces it; later trades are
    // compared with that level to recognise a reversal.
    if (price > rolling_high_ && windows_since_high_ >= kStandingWindows) {
        swept_level_ = rolling_high_;
        rolling_high_ = price;
        windows_since_high_ = 0;
        // A price can be above the high and below the low at once when the low has been forgotten
        // and stands at infinity.
        if (price < rolling_low_) {
            rolling_low_ = price;
            windows_since_low_ = 0;
        }
        phase_ = SweepPhase::HighSwept;
    } else if (price < rolling_low_ && windows_since_low_ >= kStandingWindows) {
        swept_level_ = rolling_low_;
        rolling_low_ = price;
        windows_since_low_ = 0;
        if (price > rolling_high_) {
            rolling_high_ = price;
            windows_since_high_ = 0;
        }
        phase_ = SweepPhase::LowSwept;
    } else {
        return false;
    }
    sweep_price_ = price;
    sweep_window_ = window_index_;
    volume_since_ = size;
    max_trade_size_ = size;
    return true;
}

void SweepProcessor::follow_extremes(double price) {
    if (price > rolling_high_) {
        rolling_high_ = price;
        windows_since_high_ = 0;
    }
    if (price < rolling_low_) {
        rolling_low_ = price;
        windows_since_low_ = 0;
    }
}

SweepScore SweepProcessor::score(const SweepEvidence& e) {
    const double sd = std::sqrt(e.window_var);
    double z_size = 0.0, z_vol = 0.0;
    // With almost no spread in the window volumes both scores stay 0, which ends as Weak with
    // confidence 0.2.
    if (!(sd < 1e-10)) {
        z_size = (e.max_trade_size - e.window_mean) / sd;
        z_vol = (e.volume_since - e.window_mean) / sd;
    }
    const double z_max = max_of(z_size, z_vol);
    // Scales reversal confidence from 1.0 at percentile 0 down to 0.7 at percentile 1.
    const double calm = 1.0 - 0.3 * e.vol_percentile;
    const double oi = e.funding_oi_delta;

    // For example, z_size 2.4, z_vol 1.0 and percentile 0.5 give 0.8 * 0.85 = 0.68.
    if (e.reversal && oi < 0.0 && (z_size > 2.0 || z_vol > 1.2)) {
        return {SweepKind::StrongReversal, std::min(z_max / 3.0, 1.0) * calm, true};
    }
    // Without a fall in open interest the bars are higher and the confidence is cut by a fifth; a
    // change of exactly zero belongs here.
    if (e.reversal && oi >= 0.0 && (z_size > 2.5 || z_vol > 1.8)) {
        return {SweepKind::Reversal, std::min(z_max / 3.0, 1.0) * calm * 0.8, true};
    }
    // Only the volume score counts here: 2.0 gives 0.5 * 0.6 = 0.3, and from 4.0 on the result
    // stays at 0.6.
    if (!e.reversal && oi > 0.0 && z_vol > 1.5) {
        return {SweepKind::Continuation, std::min(0.25 * z_vol, 1.0) * 0.6, false};
    }
    return {SweepKind::Weak, std::clamp(z_vol / 3.0, 0.2, 0.5), false};
}

void SweepProcessor::publish(const SweepScore& score) {
    out_.sweep_level = sweep_price_;
    out_.sweep_confidence = score.confidence;
    out_.sweep_age = 0;
    out_.sweep_kind = score.kind;
    out_.sweep_direction = !score.tradeable                 ? delta::Direction::Flat
                           : phase_ == SweepPhase::HighSwept ? delta::Direction::Short
                                                             : delta::Direction::Long;
    out_.sweep_active = true;
    out_.sweep_tradeable = score.tradeable;
    // Weak and Continuation results also restart the cooldown, though they are not tradeable.
    last_signal_window_ = window_index_;
}

}  // namespace kelvane::processors
