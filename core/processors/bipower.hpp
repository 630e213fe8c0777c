// Jump share of the coin's realised variance (bipower variation).
//
// `BipowerProcessor` keeps, per trade, an exponentially weighted realised variance (mean of the
// squared log return, span 200) and bipower variation (mean of the product of consecutive absolute
// log returns, span 200, times π/2). The part of the realised variance that bipower variation does
// not explain is the jump part: `bipower_jump_ratio` is its share, `bipower_continuous_vol` and
// `bipower_jump_vol` are both parts as volatilities, `bipower_jump_zscore` is the ratio's
// exponentially weighted z-score (span 200), and `bipower_jump_detected` marks a ratio above 0.3
// with a z-score above 2.5.
//
//   bipower.on_trade(trade);  // after the Kyle lambda processor in the engine's trade path
//
// It reports no changes. A trade whose price is not a positive number is left out entirely.
#pragma once

#include "core/events/external_event.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/processors/traits.hpp"

#include <optional>

namespace kelvane::processors {

struct BipowerOutputs {
    double bipower_jump_ratio = 0.0;
    double bipower_continuous_vol = 0.0;
    double bipower_jump_vol = 0.0;
    double bipower_jump_zscore = 0.0;
    bool bipower_jump_detected = false;
};

class BipowerProcessor {
public:
    static constexpr double kSpan = 200.0;
    static constexpr double kHalfPi = 1.5707963267948966;
    static constexpr double kVolScale = 5612.0;
    static constexpr double kMinRealized = 1e-20;
    static constexpr double kJumpRatio = 0.3;
    static constexpr double kJumpZScore = 2.5;

    BipowerProcessor();

    void on_trade(const events::ExternalEvent::Trade& trade);

    const BipowerOutputs& outputs() const { return outputs_; }

private:
    std::optional<double> last_price_;
    double prev_abs_return_ = 0.0;
    primitives::Ema realized_;
    primitives::Ema bipower_;
    primitives::EwZScore ratio_z_;
    BipowerOutputs outputs_;
};

static_assert(OnTrade<BipowerProcessor>);

}  // namespace kelvane::processors
