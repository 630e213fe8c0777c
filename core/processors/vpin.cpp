#include "core/processors/vpin.hpp"

#include "core/processors/bucket_passes.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::processors {

namespace {

std::int8_t sign_of(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

}  // namespace

VpinProcessor::VpinProcessor(const config::VpinConfig& config)
    : config_(config),
      buckets_(kBuckets),
      percentile_(kPercentileBins, config.percentile_window_secs * 1'000'000),
      bucket_size_(config.bucket_volume),
      min_bucket_(0.1 * config.bucket_volume),
      max_bucket_(10.0 * config.bucket_volume),
      volume_rate_(primitives::Ema::with_span(20)) {}

VpinChanges VpinProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    VpinChanges changes;
    // A size that is not a finite non-negative number would never let the bucket loop end.
    if (!std::isfinite(trade.size) || trade.size < 0.0) return changes;
    const int side = trade.side == events::Side::B ? 0 : 1;
    side_volume_[side] += trade.size;
    bucket_total_ += trade.size;
    if (last_trade_time_ != 0 && trade.timestamp > last_trade_time_) {
        const double minutes = static_cast<double>(trade.timestamp - last_trade_time_) / 60'000'000.0;
        volume_rate_.update(trade.size / minutes);
    }
    last_trade_time_ = trade.timestamp;
    if (bucket_total_ < bucket_size_) return changes;

    changes.bucket_completed = true;
    // Every pass takes at least `min_bucket_`, so only a total beyond kStepPassLimit of those can
    // need more passes than that.
    if (bucket_total_ > static_cast<double>(kStepPassLimit) * min_bucket_) {
        const Plan p = plan(bucket_total_);
        if (p.passes > static_cast<double>(kStepPassLimit)) {
            collapse(p, trade.timestamp, side, changes);
            return changes;
        }
    }
    double excess;
    do {
        excess = complete_bucket(trade.timestamp, side, changes);
    } while (excess >= bucket_size_);
    return changes;
}

double VpinProcessor::complete_bucket(std::uint64_t time, int side, VpinChanges& changes) {
    const double buy = side_volume_[0];
    const double sell = side_volume_[1];
    const double imbalance = (buy - sell) / (buy + sell + 1e-10);
    buckets_.push({std::abs(imbalance), imbalance});
    ++bucket_count_;
    publish(time, changes);
    const double excess = bucket_total_ - bucket_size_;
    carry(excess, side);
    if (++buckets_since_resize_ >= kResizeEvery) {
        bucket_size_ = resize_target();
        buckets_since_resize_ = 0;
    }
    return excess;
}

void VpinProcessor::publish(std::uint64_t time, VpinChanges& changes) {
    const std::size_t n = buckets_.count();
    double sum_abs = 0.0;
    double sum_signed = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum_abs += buckets_.get(i).first;
        sum_signed += buckets_.get(i).second;
    }
    publish(sum_abs, sum_signed, n >= 6 ? buckets_.get(5).first : 0.0, time, changes);
}

void VpinProcessor::publish(double sum_abs, double sum_signed, double sixth_abs, std::uint64_t time,
                            VpinChanges& changes) {
    const std::size_t n = buckets_.count();
    outputs_.vpin_rolling = sum_abs / static_cast<double>(n);
    outputs_.vpin_directional = sum_signed / static_cast<double>(n);
    outputs_.vpin_delta = n >= 6 ? outputs_.vpin_rolling - sixth_abs : 0.0;

    percentile_.push(time, outputs_.vpin_rolling);
    const double r = percentile_.rank(outputs_.vpin_rolling);
    const double p = outputs_.vpin_percentile;
    outputs_.vpin_percentile = r;
    const double level = config_.percentile_level;
    if ((r >= level && p < level) || (r < level && p >= level)) changes.percentile_crossed = true;

    const std::int8_t s = sign_of(outputs_.vpin_directional);
    if (directional_sign_ != 0 && s != directional_sign_) changes.direction_flipped = true;
    directional_sign_ = s;
}

void VpinProcessor::carry(double excess, int side) {
    if (excess > 1e-15) {
        side_volume_[side] = excess;
        side_volume_[1 - side] = 0.0;
        bucket_total_ = excess;
    } else {
        side_volume_ = {0.0, 0.0};
        bucket_total_ = 0.0;
    }
}

double VpinProcessor::resize_target() const {
    // About 12 seconds of volume at the current rate.
    return std::clamp(0.2 * volume_rate_.value, min_bucket_, max_bucket_);
}

VpinProcessor::Plan VpinProcessor::plan(double total) const {
    Plan p;
    const double b = bucket_size_;
    const double until_resize = static_cast<double>(kResizeEvery - buckets_since_resize_);
    p.first_size = b;
    const PassSplit first = split_passes(total, b);
    if (first.passes < until_resize) {
        p.passes = first.passes;
        p.remainder = first.left;
        p.since_resize = buckets_since_resize_ + static_cast<std::uint32_t>(first.passes);
        p.resized_after = first.passes;
        p.final_size = b;
        return p;
    }
    // The resize pass sets the size that every later resize of this trade sets again: the volume
    // rate does not change within one trade.
    const double target = resize_target();
    const double after = std::max(0.0, std::fma(-until_resize, b, total));
    p.resized_after = until_resize;
    p.final_size = target;
    if (after >= target) {
        const PassSplit rest = split_passes(after, target);
        p.passes = until_resize + rest.passes;
        p.remainder = rest.left;
        p.since_resize = static_cast<std::uint32_t>(split_passes(rest.passes, static_cast<double>(kResizeEvery)).left);
    } else {
        p.passes = until_resize;
        p.remainder = after;
        p.since_resize = 0;
    }
    return p;
}

void VpinProcessor::collapse(const Plan& p, std::uint64_t time, int side, VpinChanges& changes) {
    // The newest kBuckets buckets are all filled from this trade's excess alone (only the first
    // pass mixes in what the bucket held before): a bucket of pass j holds everything still left
    // when it starts, the remainder plus the sizes of passes j..last. Of the last k passes, those
    // after the resize (if any) have the new size.
    const double after_resize = std::max(0.0, p.passes - p.resized_after);
    const double sigma = side == 0 ? 1.0 : -1.0;
    std::array<double, kBuckets> imbalance;  // newest first
    double sum_abs = 0.0;
    for (std::size_t k = 0; k < kBuckets; ++k) {
        const double last = static_cast<double>(k + 1);
        const double resized = std::min(last, after_resize);
        const double v = p.remainder + resized * p.final_size + (last - resized) * p.first_size;
        imbalance[k] = v / (v + 1e-10);
        sum_abs += imbalance[k];
    }
    for (std::size_t k = kBuckets; k-- > 0;) buckets_.push({imbalance[k], sigma * imbalance[k]});
    bucket_count_ = saturating_add(bucket_count_, p.passes);
    buckets_since_resize_ = p.since_resize;
    bucket_size_ = p.final_size;
    carry(p.remainder, side);
    publish(sum_abs, sigma * sum_abs, imbalance[5], time, changes);
}

}  // namespace kelvane::processors
