// VPIN: the volume-synchronised probability of informed trading.
//
// Traded volume is cut into buckets of `bucket_size` coin units; each completed bucket records its
// order imbalance (buy − sell) / (buy + sell). Over the last 50 buckets, `vpin_rolling` is the
// mean absolute imbalance, `vpin_directional` the mean signed one and `vpin_delta` the change
// against the bucket five before the newest; `vpin_percentile` ranks `vpin_rolling` among its
// values of the last `percentile_window_secs`. Every 100 buckets the bucket size adapts to about
// 12 s of volume at the current rate, within [0.1, 10] × `bucket_volume`.
//
//   auto changes = vpin.on_trade(trade);  if (vpin.bucket_count() >= 50) ...  // warm-up readiness
//
// One trade may complete many buckets: the first from whatever the bucket held, the rest from the
// trade's own excess, which fills them with this trade's side only. A trade that completes up to
// kStepPassLimit buckets is processed bucket by bucket. Beyond that the buckets the trade adds are
// one-sided copies of one another, so the processor advances the counters, the resize rule and
// the excess arithmetically and writes the 50 newest buckets directly: the work per trade and the
// memory do not depend on the trade's size. What differs from bucket-by-bucket processing of such
// a trade: all its buckets together add one sample to the percentile window instead of one each
// (so the rank after the trade can differ), and the percentile crossing and the direction flip
// compare the state before the trade with the state after it (a crossing there and back within
// the trade goes unreported). Trades whose size is negative or not finite are ignored.
#pragma once

#include "core/config/vpin_config.hpp"
#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/time_window_percentile.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace kelvane::processors {

struct VpinChanges {
    bool bucket_completed = false;
    bool percentile_crossed = false;
    bool direction_flipped = false;

    friend bool operator==(const VpinChanges&, const VpinChanges&) = default;
};

// What the engine copies into its snapshot after each trade.
struct VpinOutputs {
    double vpin_rolling = 0.0;
    double vpin_directional = 0.0;
    double vpin_delta = 0.0;
    double vpin_percentile = 0.0;

    friend bool operator==(const VpinOutputs&, const VpinOutputs&) = default;
};

class VpinProcessor {
public:
    static constexpr std::size_t kBuckets = 50;
    static constexpr std::uint32_t kResizeEvery = 100;
    static constexpr std::size_t kPercentileBins = 200;
    // Trades that complete at most this many buckets are processed bucket by bucket.
    static constexpr std::uint64_t kStepPassLimit = 64;
    // The arithmetic path writes the 50 newest buckets from the trade's excess alone.
    static_assert(kStepPassLimit > kBuckets + 1);

    explicit VpinProcessor(const config::VpinConfig& config);

    VpinChanges on_trade(const events::ExternalEvent::Trade& trade);

    // Completed buckets since construction (the engine's warm-up needs 50).
    std::uint64_t bucket_count() const { return bucket_count_; }
    double bucket_size() const { return bucket_size_; }
    double min_bucket() const { return min_bucket_; }
    double max_bucket() const { return max_bucket_; }
    std::uint32_t buckets_since_resize() const { return buckets_since_resize_; }
    // Volume of the bucket being filled: [buy, sell] and their sum.
    const std::array<double, 2>& side_volume() const { return side_volume_; }
    double bucket_total() const { return bucket_total_; }
    // Completed buckets as (absolute imbalance, signed imbalance), newest first through get(0).
    const primitives::RingBuffer<std::pair<double, double>>& buckets() const { return buckets_; }
    const primitives::Ema& volume_rate() const { return volume_rate_; }
    const primitives::TimeWindowPercentile& percentile() const { return percentile_; }
    std::int8_t directional_sign() const { return directional_sign_; }

    const VpinOutputs& outputs() const { return outputs_; }

private:
    // The bucket-size changes and counters that the remaining passes of one trade would make.
    struct Plan {
        double passes = 0.0;              // buckets the bucket total completes
        double remainder = 0.0;           // volume left after them
        std::uint32_t since_resize = 0;   // resize counter after them
        double first_size = 0.0;          // bucket size before the first resize among them
        double resized_after = 0.0;       // passes made before the size changes (= passes: none)
        double final_size = 0.0;
    };

    // One bucket completion: the pass of the bucket rule. Returns the excess beyond the bucket.
    double complete_bucket(std::uint64_t time, int side, VpinChanges& changes);
    // Means, delta, percentile and flags of the buckets now held.
    void publish(std::uint64_t time, VpinChanges& changes);
    // The same from the sums of the held buckets' absolute and signed imbalances and the absolute
    // imbalance of the sixth newest.
    void publish(double sum_abs, double sum_signed, double sixth_abs, std::uint64_t time, VpinChanges& changes);
    void carry(double excess, int side);
    double resize_target() const;
    Plan plan(double total) const;
    void collapse(const Plan& plan, std::uint64_t time, int side, VpinChanges& changes);

    config::VpinConfig config_;
    primitives::RingBuffer<std::pair<double, double>> buckets_;
    primitives::TimeWindowPercentile percentile_;
    std::array<double, 2> side_volume_{};
    double bucket_total_ = 0.0;
    double bucket_size_;
    double min_bucket_;
    double max_bucket_;
    primitives::Ema volume_rate_;
    std::uint64_t last_trade_time_ = 0;
    std::uint64_t bucket_count_ = 0;
    std::uint32_t buckets_since_resize_ = 0;
    std::int8_t directional_sign_ = 0;
    VpinOutputs outputs_;
};

static_assert(OnTrade<VpinProcessor>);

}  // namespace kelvane::processors
