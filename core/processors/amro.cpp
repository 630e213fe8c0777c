#include "core/processors/amro.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kelvane::processors {

namespace {
constexpr std::array<windowing::WindowConfig, 1> kWindows{
    windowing::WindowConfig{AmroProcessor::kWindowVolume, windowing::WindowKind::Volume, 0}};

// A share or rank from an earlier processor that is not a number counts as its neutral value.
double or_neutral(double value) { return std::isfinite(value) ? value : 0.5; }
}  // namespace

namespace {
// The value at which the cumulative count of the bins `hist` (over [lo, hi], `total` samples in
// all) reaches `target`: the first non-empty bin whose cumulative count reaches it, interpolated
// inside that bin; hi when no bin reaches it. The search starts at the cursor's bin and leaves the
// cursor at the bin found.
//
// A cumulative count is a whole number, so it reaches the target exactly when it reaches the
// target's ceiling (at least 1, which makes the bin where it first does a non-empty one). The
// search counts in whole numbers, so the result is the one of a walk from the first bin.
double quantile_at(std::span<const std::uint32_t> hist, std::uint64_t total, double lo, double hi, double target,
                   QuantileCursor& cursor) {
    if (!(target <= static_cast<double>(total))) return hi;  // also a target that is not a number
    // The ceiling of a target above 1 (and at most the total, a whole number below 2^53): its whole
    // part, plus one when there is a fraction.
    std::uint64_t need = 1;
    if (target > 1.0) {
        need = static_cast<std::uint64_t>(target);
        if (static_cast<double>(need) < target) ++need;
    }
    if (need > total) return hi;
    std::size_t k = cursor.bin;
    std::uint64_t below = cursor.below;  // samples in the bins below k
    while (below >= need) below -= hist[--k];
    while (below + hist[k] < need) below += hist[k++];
    cursor.bin = k;
    cursor.below = below;
    const std::uint32_t count = hist[k];
    const double width = (hi - lo) / static_cast<double>(hist.size());
    return lo + width * (static_cast<double>(k) + (target - static_cast<double>(below)) / count);
}

// Brings the cursor up to the percentile's pushes.
void follow(QuantileCursor& cursor, const primitives::RollingPercentile& percentile) {
    const auto& change = percentile.last_push();
    if (cursor.pushes + 1 == percentile.pushes() && !change.recounted) {
        if (change.removed && change.removed_bin < cursor.bin) --cursor.below;
        if (change.added_bin < cursor.bin) ++cursor.below;
    } else if (cursor.pushes != percentile.pushes()) {
        cursor.bin = 0;
        cursor.below = 0;
    }
    cursor.pushes = percentile.pushes();
}
}  // namespace

// The bins always hold exactly the held samples: their total is the count.
std::optional<double> histogram_quantile(const primitives::RollingPercentile& percentile, double q) {
    const std::size_t n = percentile.count();
    if (n == 0) return std::nullopt;
    QuantileCursor from_first;
    return quantile_at(percentile.hist(), n, percentile.lo(), percentile.hi(), q * static_cast<double>(n), from_first);
}

std::optional<BandQuantiles> band_quantiles(const primitives::RollingPercentile& percentile) {
    QuantileCursor q15;
    QuantileCursor q85;
    return band_quantiles(percentile, q15, q85);
}

std::optional<BandQuantiles> band_quantiles(const primitives::RollingPercentile& percentile, QuantileCursor& q15,
                                            QuantileCursor& q85) {
    follow(q15, percentile);
    follow(q85, percentile);
    const std::size_t n = percentile.count();
    if (n == 0) return std::nullopt;
    const auto hist = percentile.hist();
    BandQuantiles q;
    q.q15 = quantile_at(hist, n, percentile.lo(), percentile.hi(), 0.15 * static_cast<double>(n), q15);
    q.q85 = quantile_at(hist, n, percentile.lo(), percentile.hi(), 0.85 * static_cast<double>(n), q85);
    return q;
}

AmroBands adapt_bands(AmroBands current, double q85, double q15) {
    const double spread = q85 - q15;
    if (!(spread >= 12.0)) return current;
    if (spread > 22.0) {
        const double mid = (q85 + q15) / 2.0;
        return {mid + 11.0, mid - 11.0};
    }
    return {q85, q15};
}

AmroProcessor::AmroProcessor()
    : percentile_(kPercentileSamples, kPercentileBins),
      price_extremes_(kExtremesEpochs),
      amro_extremes_(kExtremesEpochs),
      windows_(kWindows, 0) {}

AmroChanges AmroProcessor::update(const events::ExternalEvent::Trade& trade, double vol_percentile, double flow_imb_1m) {
    AmroChanges changes;
    if (!std::isfinite(trade.price) || trade.price <= 0.0 || !std::isfinite(trade.size) || trade.size < 0.0) {
        return changes;
    }
    if (!last_price_) {
        last_price_ = trade.price;
        last_time_ = trade.timestamp;
        start_time_ = trade.timestamp;
        return changes;
    }

    const double move = trade.price - *last_price_;
    last_price_ = trade.price;
    ++trade_count_;

    // Flow weighting: a move in the direction of the one-minute flow weighs more, against it less.
    const double d = or_neutral(flow_imb_1m) - 0.5;
    const bool agree = (d >= 0.0 && move >= 0.0) || (d < 0.0 && move < 0.0);
    const double s = agree ? 1.0 : -1.0;
    const double weighted = move * (1.0 + s * std::fabs(d));

    // Adaptive period: longer when volatility ranks high.
    const double tau_us = (1.0 + 2.0 * or_neutral(vol_percentile)) * static_cast<double>(kBasePeriodUs);
    const std::uint64_t dt = trade.timestamp > *last_time_ ? trade.timestamp - *last_time_ : 0;
    // No time passed (trades of one exchange message): exp(−0) is exactly 1 for a period that is
    // a non-zero number.
    const bool no_time = dt == 0 && tau_us != 0.0 && !std::isnan(tau_us);
    const double decay = no_time ? 1.0 : std::exp(-static_cast<double>(dt) / tau_us);
    const double alpha = std::clamp(1.0 - decay, kMinAlpha, kMaxAlpha);
    last_time_ = trade.timestamp;
    outputs_.amro_period_secs = tau_us / 1'000'000.0;

    gain_ = (1.0 - alpha) * gain_ + alpha * std::max(weighted, 0.0);
    loss_ = (1.0 - alpha) * loss_ + alpha * std::max(-weighted, 0.0);

    outputs_.amro_value = loss_ < 1e-15 ? 100.0 : 100.0 - 100.0 / (gain_ / loss_ + 1.0);
    percentile_.push(outputs_.amro_value);

    const std::uint64_t elapsed = trade.timestamp > start_time_ ? trade.timestamp - start_time_ : 0;
    if (trade_count_ > kAdaptMinTrades && elapsed > kAdaptMinElapsedUs) {
        if (const auto q = band_quantiles(percentile_, q15_cursor_, q85_cursor_)) {
            const auto bands = adapt_bands({outputs_.amro_upper_thresh, outputs_.amro_lower_thresh}, q->q85, q->q15);
            outputs_.amro_upper_thresh = bands.upper;
            outputs_.amro_lower_thresh = bands.lower;
        }
    }

    bool epoch_closed = false;
    for (const auto& closed : windows_.on_trade(trade.size, trade.price)) {
        (void)closed;
        price_extremes_.advance_epoch();
        amro_extremes_.advance_epoch();
        epoch_closed = true;
    }
    price_extremes_.update(trade.price);
    amro_extremes_.update(outputs_.amro_value);
    // The test reads only the completed epochs, which change only when an epoch closes: between
    // closes the divergence stays what it was.
    if (epoch_closed) outputs_.amro_divergence = primitives::detect_divergence(price_extremes_, amro_extremes_);

    const bool up = outputs_.amro_value > outputs_.amro_upper_thresh;
    const bool down = outputs_.amro_value < outputs_.amro_lower_thresh;
    if (up && !above_) {
        changes.zone_changed = true;
        changes.zone_direction = delta::Direction::Long;
    } else if (down && !below_) {
        changes.zone_changed = true;
        changes.zone_direction = delta::Direction::Short;
    } else if ((above_ || below_) && !up && !down) {
        changes.zone_changed = true;
        changes.zone_direction = delta::Direction::Flat;
    }
    above_ = up;
    below_ = down;

    changes.divergence = outputs_.amro_divergence;
    changes.changed = changes.zone_changed || changes.divergence;
    return changes;
}

}  // namespace kelvane::processors
