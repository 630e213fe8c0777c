// AMRO: an adaptive, flow-weighted momentum oscillator of the trade price (0 to 100, RSI-like).
//
// `AmroProcessor` smooths upward and downward price moves into `gain` and `loss` and publishes
// `amro_value` = 100 − 100 / (gain / loss + 1). Each move is weighted up when the one-minute buy
// share of the flow imbalance processor agrees with it and down when it disagrees; the smoothing
// period grows with the volatility percentile (1× to 3× of about ten minutes) and the smoothing
// factor follows the time between trades. The overbought and oversold bands start at 70 and 30 and,
// from the hundredth move and five minutes after the first trade on, follow the 85 % and 15 %
// quantiles of the last 1800 values. Price and oscillator highs and lows per 1.0-coin volume window
// give `amro_divergence`; entering or leaving a band zone is reported with its direction.
//
//   auto changes = amro.on_trade(trade, volatility.outputs(), flow.outputs());
//
// The engine calls it after the volatility and flow imbalance processors of the same trade, whose
// outputs for that trade it reads. A trade whose price is not a positive number, or whose size is
// negative or not a number, is left out entirely and reports nothing.
#pragma once

#include "core/delta/direction.hpp"
#include "core/events/external_event.hpp"
#include "core/primitives/extremes_tracker.hpp"
#include "core/primitives/rolling_percentile.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/volatility.hpp"
#include "core/windowing/manager.hpp"

#include <cstdint>
#include <optional>

namespace kelvane::processors {

struct AmroOutputs {
    double amro_value = 50.0;
    double amro_upper_thresh = 70.0;
    double amro_lower_thresh = 30.0;
    double amro_period_secs = 606.246218;
    bool amro_divergence = false;
};

struct AmroChanges {
    bool changed = false;       // the zone changed or a divergence is present
    bool zone_changed = false;
    bool divergence = false;
    // `Long` on entering the upper zone, `Short` on entering the lower one, `Flat` on leaving a zone.
    std::optional<delta::Direction> zone_direction;
};

// The value of a histogram quantile q (0 to 1) of the samples a rolling percentile holds, by linear
// interpolation inside the bin that reaches q × n; none when it holds no samples.
std::optional<double> histogram_quantile(const primitives::RollingPercentile& percentile, double q);

// The 15 % and 85 % histogram quantiles; the same values as two calls of
// `histogram_quantile`.
struct BandQuantiles {
    double q15 = 0.0;
    double q85 = 0.0;
};
std::optional<BandQuantiles> band_quantiles(const primitives::RollingPercentile& percentile);

// A place in the bins kept from one quantile query to the next: the bin found last and the samples
// in the bins below it, as of the percentile's `pushes` pushes. After one more push that did not
// recount the bins, it follows that push's two changes and moves from there to the bin sought,
// mostly by a step or none; after anything else it starts again from the first bin.
struct QuantileCursor {
    std::size_t bin = 0;
    std::uint64_t below = 0;
    std::uint64_t pushes = 0;
};
// The same quantiles, searched from the places the two cursors keep.
std::optional<BandQuantiles> band_quantiles(const primitives::RollingPercentile& percentile, QuantileCursor& q15,
                                            QuantileCursor& q85);

struct AmroBands {
    double upper = 70.0;
    double lower = 30.0;
};

// The bands for the 85 % and 15 % quantiles q85 and q15 of the recent values: a spread below 12
// keeps `current`, a spread above 22 is centred on the middle with a fixed width of 22, anything
// between gives the quantiles themselves.
AmroBands adapt_bands(AmroBands current, double q85, double q15);

class AmroProcessor {
public:
    static constexpr std::uint64_t kBasePeriodUs = 606'246'218;
    static constexpr double kBasePeriodSecs = 606.246218;
    static constexpr double kMinAlpha = 0.001;
    static constexpr double kMaxAlpha = 0.05;
    static constexpr std::size_t kPercentileSamples = 1800;
    static constexpr std::size_t kPercentileBins = 50;
    static constexpr std::size_t kExtremesEpochs = 10;
    static constexpr double kWindowVolume = 1.0;
    // Bands adapt only after this many counted moves and this long after the first trade.
    static constexpr std::uint64_t kAdaptMinTrades = 99;
    static constexpr std::uint64_t kAdaptMinElapsedUs = 299'999'999;

    AmroProcessor();

    // Reads `vol_percentile` and `flow_imb_1m` of the same trade's earlier processors.
    AmroChanges on_trade(const events::ExternalEvent::Trade& trade, const VolatilityOutputs& volatility,
                         const FlowImbalanceOutputs& flow) {
        return update(trade, volatility.vol_percentile, flow.flow_imb_1m);
    }

    const AmroOutputs& outputs() const { return outputs_; }
    std::uint64_t trade_count() const { return trade_count_; }

private:
    AmroChanges update(const events::ExternalEvent::Trade& trade, double vol_percentile, double flow_imb_1m);

    std::optional<double> last_price_;
    std::optional<std::uint64_t> last_time_;
    std::uint64_t start_time_ = 0;
    std::uint64_t trade_count_ = 0;
    double gain_ = 0.0;
    double loss_ = 0.0;
    primitives::RollingPercentile percentile_;
    QuantileCursor q15_cursor_;
    QuantileCursor q85_cursor_;
    primitives::ExtremesTracker price_extremes_;
    primitives::ExtremesTracker amro_extremes_;
    windowing::WindowManager windows_;
    bool above_ = false;
    bool below_ = false;
    AmroOutputs outputs_;
};

}  // namespace kelvane::processors
