#include "core/processors/bipower.hpp"

#include "core/primitives/log_return.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::processors {

BipowerProcessor::BipowerProcessor()
    : realized_(primitives::Ema::with_span(kSpan)),
      bipower_(primitives::Ema::with_span(kSpan)),
      ratio_z_(primitives::EwZScore::with_span(kSpan)) {}

void BipowerProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    if (!std::isfinite(trade.price) || trade.price <= 0.0) return;

    if (last_price_) {
        const double r = primitives::log_return(trade.price, *last_price_);
        const double abs_r = std::fabs(r);
        realized_.update(r * r);
        bipower_.update(prev_abs_return_ * abs_r);
        const double b = bipower_.value * kHalfPi;
        const double j = std::max(realized_.value - b, 0.0);

        const double ratio = realized_.value > kMinRealized ? std::min(j / realized_.value, 1.0) : 0.0;
        outputs_.bipower_jump_ratio = ratio;
        outputs_.bipower_continuous_vol = std::sqrt(b) * kVolScale;
        outputs_.bipower_jump_vol = std::sqrt(j) * kVolScale;
        outputs_.bipower_jump_zscore = ratio_z_.update(ratio);
        outputs_.bipower_jump_detected = ratio > kJumpRatio && outputs_.bipower_jump_zscore > kJumpZScore;

        prev_abs_return_ = abs_r;
    }
    last_price_ = trade.price;
}

}  // namespace kelvane::processors
