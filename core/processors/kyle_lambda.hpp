// Kyle's lambda: the price impact of signed volume, estimated by least squares over volume
// buckets.
//
// Traded volume is cut into buckets of 0.1 coin units; each completed bucket records its signed
// volume (buy − sell) and its price return in bps since the bucket started. Over the last 50
// buckets (from the fifth on) the regression of return on signed volume gives `kyle_lambda`
// (bps per coin unit), its EW z-score (`kyle_lambda_zscore`, span 100) and the fit's
// `kyle_r_squared`. A set of buckets whose signed volumes are all equal leaves the outputs as they
// were.
//
//   kyle.on_trade(trade);  snapshot.kyle_lambda = kyle.kyle_lambda;
//
// One trade may complete many buckets; the ones after the first hold only the trade's own excess
// and have a return of 0. A trade that completes up to kStepPassLimit buckets is processed bucket
// by bucket. Beyond that the processor computes the same regressions from group sums: the buckets
// from the trade's excess form an arithmetic series of signed volumes, so each regression while
// older buckets remain costs a constant, the z-score's run of zero estimates once only the trade's
// buckets remain is advanced in closed form, and the 50 newest buckets are written directly. Work
// and memory per trade do not depend on its size; the results equal bucket-by-bucket processing up
// to rounding. Trades whose size is negative or not finite, or whose price is not finite, are
// ignored.
#pragma once

#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace kelvane::processors {

// What the engine copies into its snapshot after each trade.
struct KyleLambdaOutputs {
    double kyle_lambda = 0.0;
    double kyle_lambda_zscore = 0.0;
    double kyle_r_squared = 0.0;

    friend bool operator==(const KyleLambdaOutputs&, const KyleLambdaOutputs&) = default;
};

class KyleLambdaProcessor {
public:
    static constexpr std::size_t kBuckets = 50;
    static constexpr double kBucketSize = 0.1;
    static constexpr std::size_t kMinBuckets = 5;
    // Trades that complete at most this many buckets are processed bucket by bucket.
    static constexpr std::uint64_t kStepPassLimit = 64;
    // The arithmetic path writes the 50 newest buckets from the trade's excess alone.
    static_assert(kStepPassLimit > kBuckets + 1);

    KyleLambdaProcessor();

    // True when the trade completed at least one bucket.
    bool on_trade(const events::ExternalEvent::Trade& trade);

    // Completed buckets as (signed volume, return in bps), newest first through get(0).
    const primitives::RingBuffer<std::pair<double, double>>& buckets() const { return buckets_; }
    const std::array<double, 2>& side_volume() const { return side_volume_; }
    double bucket_total() const { return bucket_total_; }
    double bucket_size() const { return bucket_size_; }
    double bucket_start_price() const { return bucket_start_price_; }
    const primitives::EwZScore& lambda_z() const { return lambda_z_; }

    const KyleLambdaOutputs& outputs() const { return outputs_; }

private:
    // Centred sums of one group of buckets.
    struct Sums {
        double n, mean_x, mean_y, sxx, syy, sxy;
    };

    double complete_bucket(double price, int side);
    void estimate();
    void apply(const Sums& s);
    // The whole bucket loop of a trade that completes `passes` buckets and leaves `left`.
    void collapse(double passes, double left, double price, int side);
    void carry(double excess, int side);

    primitives::RingBuffer<std::pair<double, double>> buckets_;
    std::array<double, 2> side_volume_{};
    double bucket_total_ = 0.0;
    double bucket_size_ = kBucketSize;
    double bucket_start_price_ = 0.0;
    primitives::EwZScore lambda_z_;
    KyleLambdaOutputs outputs_;
};

static_assert(OnTrade<KyleLambdaProcessor>);

}  // namespace kelvane::processors
