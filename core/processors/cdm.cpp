#include "core/processors/cdm.hpp"

#include <array>
#include <cmath>

namespace kelvane::processors {

namespace {

std::int8_t sign_of(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

}  // namespace

CdmProcessor::CdmProcessor(const config::CdmConfig& config)
    : config_(config),
      windows_(std::array{windowing::WindowConfig{config.window_volume, windowing::WindowKind::Volume, 0}}, 0),
      history_(static_cast<std::size_t>(config.momentum_lookback) + 2),
      price_extremes_(10),
      level_extremes_(10),
      trend_(primitives::Ema::with_span(800)),
      level_z_(primitives::EwZScore::with_span(400)),
      momentum_z_(primitives::EwZScore::with_span(400)) {}

CdmChanges CdmProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    CdmChanges changes;
    // A size that is not a finite non-negative number would poison the cumulative delta for good.
    if (!std::isfinite(trade.size) || trade.size < 0.0) return changes;
    cvd_ += trade.side == events::Side::B ? trade.size : -trade.size;
    outputs_.cdm_cvd = cvd_;
    trend_.update(cvd_);
    detrended_ = cvd_ - trend_.value;
    const double z = level_z_.update(detrended_);
    outputs_.cdm_normalized = z;

    const std::uint64_t lookback = config_.momentum_lookback;
    bool epoch_closed = false;
    for ([[maybe_unused]] const auto& closed : windows_.on_trade(trade.size, trade.price)) {
        epoch_closed = true;
        ++window_count_;
        history_.push(detrended_);
        if (history_.count() > lookback) {
            const double m = detrended_ - history_.get(static_cast<std::size_t>(lookback));
            const double p = outputs_.cdm_momentum;
            outputs_.cdm_momentum = m;
            outputs_.cdm_momentum_zscore = momentum_z_.update(m);
            const std::int8_t s = sign_of(m);
            if (momentum_sign_ != 0 && s != sign_of(p)) changes.momentum_flipped = true;
            momentum_sign_ = s;
        }
        price_extremes_.advance_epoch();
        level_extremes_.advance_epoch();
        if (divergence_countdown_ > 0) --divergence_countdown_;
    }

    price_extremes_.update(trade.price);
    level_extremes_.update(z);
    // The test reads only the completed epochs, which change only when an epoch closes: between
    // closes its answer stays what it was.
    if (epoch_closed) divergent_ = primitives::detect_divergence(price_extremes_, level_extremes_);
    if (divergent_) divergence_countdown_ = config_.divergence_hold_windows;
    outputs_.cdm_divergence = divergence_countdown_ != 0;

    const bool e = std::abs(z) > kExtremeZ;
    if (!extreme_ && e) {
        changes.extreme_changed = true;
        changes.extreme_direction = z > 0.0 ? delta::Direction::Long : delta::Direction::Short;
    } else if (extreme_ && !e) {
        changes.extreme_changed = true;
        changes.extreme_direction = delta::Direction::Flat;
    }
    extreme_ = e;
    changes.divergence_active = outputs_.cdm_divergence;
    return changes;
}

}  // namespace kelvane::processors
