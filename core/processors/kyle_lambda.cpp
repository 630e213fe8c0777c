#include "core/processors/kyle_lambda.hpp"

#include "core/processors/bucket_passes.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane::processors {

namespace {

// The mean and variance of an update of an EW z-score with x, without the z-score itself.
void absorb(primitives::EwZScore& z, double x) {
    if (!z.initialized) {
        z.mean = x;
        z.var = 0.0;
        z.initialized = true;
        return;
    }
    const double d = x - z.mean;
    const double i = z.alpha * d;
    z.mean = z.mean + i;
    z.var = (1.0 - z.alpha) * (z.var + d * i);
}

// n further updates of an EW z-score with the value 0, in closed form: with β = 1 − α the mean
// becomes βⁿ·m and the variance βⁿ·(v + m²·(1 − βⁿ)). Returns the z-score of the last update.
double advance_with_zeros(primitives::EwZScore& z, double n) {
    if (n <= 0.0) return 0.0;
    if (!z.initialized) {
        z.update(0.0);
        n -= 1.0;
        if (n <= 0.0) return 0.0;
    }
    const double bn = std::pow(1.0 - z.alpha, n);
    const double m = z.mean;
    z.mean = bn * m;
    z.var = bn * (z.var + m * m * (1.0 - bn));
    const double s = std::sqrt(z.var);
    return s < 1e-10 ? 0.0 : (0.0 - z.mean) / s;
}

// 1/k for the bucket counts 0 to 50 (0 unused).
constexpr std::array<double, KyleLambdaProcessor::kBuckets + 1> kInverse = [] {
    std::array<double, KyleLambdaProcessor::kBuckets + 1> inv{};
    for (std::size_t k = 1; k < inv.size(); ++k) inv[k] = 1.0 / static_cast<double>(k);
    return inv;
}();

}  // namespace

KyleLambdaProcessor::KyleLambdaProcessor()
    : buckets_(kBuckets), lambda_z_(primitives::EwZScore::with_span(100)) {}

bool KyleLambdaProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    // A size that is not a finite non-negative number would never let the bucket loop end; a price
    // that is not a finite number would poison the lambda's z-score for good.
    if (!std::isfinite(trade.size) || trade.size < 0.0 || !std::isfinite(trade.price)) return false;
    if (bucket_start_price_ == 0.0) bucket_start_price_ = trade.price;
    const int side = trade.side == events::Side::B ? 0 : 1;
    side_volume_[side] += trade.size;
    bucket_total_ += trade.size;
    if (bucket_total_ < bucket_size_) return false;
    if (bucket_total_ > static_cast<double>(kStepPassLimit) * bucket_size_) {
        const PassSplit split = split_passes(bucket_total_, bucket_size_);
        if (split.passes > static_cast<double>(kStepPassLimit)) {
            collapse(split.passes, split.left, trade.price, side);
            return true;
        }
    }
    double excess;
    do {
        excess = complete_bucket(trade.price, side);
    } while (excess >= bucket_size_);
    return true;
}

double KyleLambdaProcessor::complete_bucket(double price, int side) {
    const double r =
        bucket_start_price_ > 0.0 ? (price - bucket_start_price_) / bucket_start_price_ * 10'000.0 : 0.0;
    buckets_.push({side_volume_[0] - side_volume_[1], r});
    if (buckets_.count() >= kMinBuckets) estimate();
    const double excess = bucket_total_ - bucket_size_;
    carry(excess, side);
    bucket_start_price_ = price;
    return excess;
}

void KyleLambdaProcessor::estimate() {
    // The sums run newest bucket first, as they always have: the rounding depends on the order.
    const std::size_t n = buckets_.count();
    double sum_x = 0.0;
    double sum_y = 0.0;
    buckets_.for_each_newest_first([&](const std::pair<double, double>& b) {
        sum_x += b.first;
        sum_y += b.second;
    });
    Sums s{};
    s.n = static_cast<double>(n);
    s.mean_x = sum_x / s.n;
    s.mean_y = sum_y / s.n;
    buckets_.for_each_newest_first([&](const std::pair<double, double>& b) {
        const double dx = b.first - s.mean_x;
        const double dy = b.second - s.mean_y;
        s.sxx += dx * dx;
        s.syy += dy * dy;
        s.sxy += dx * dy;
    });
    apply(s);
}

void KyleLambdaProcessor::apply(const Sums& s) {
    if (s.sxx <= 1e-15) return;
    outputs_.kyle_lambda = s.sxy / s.sxx;
    outputs_.kyle_lambda_zscore = lambda_z_.update(outputs_.kyle_lambda);
    const double sxx_syy = s.sxx * s.syy;
    outputs_.kyle_r_squared = sxx_syy > 1e-15 ? std::min(s.sxy * s.sxy / sxx_syy, 1.0) : 0.0;
}

void KyleLambdaProcessor::carry(double excess, int side) {
    if (excess > 1e-15) {
        side_volume_[side] = excess;
        side_volume_[1 - side] = 0.0;
        bucket_total_ = excess;
    } else {
        side_volume_ = {0.0, 0.0};
        bucket_total_ = 0.0;
    }
}

void KyleLambdaProcessor::collapse(double passes, double left, double price, int side) {
    // The first pass is an ordinary bucket: whatever the bucket held plus the trade.
    const double r =
        bucket_start_price_ > 0.0 ? (price - bucket_start_price_) / bucket_start_price_ * 10'000.0 : 0.0;
    buckets_.push({side_volume_[0] - side_volume_[1], r});

    // Sums of the k newest held buckets, for k up to all of them (one pass, no division).
    const std::size_t held = buckets_.count();
    std::array<Sums, kBuckets + 1> older;  // only the first `held` + 1 are filled
    older[0] = Sums{};
    for (std::size_t k = 1; k <= held; ++k) {
        const auto [x, y] = buckets_.get(k - 1);
        Sums s = older[k - 1];
        s.n += 1.0;
        const double dx = x - s.mean_x;
        const double dy = y - s.mean_y;
        s.mean_x += dx * kInverse[k];
        s.mean_y += dy * kInverse[k];
        s.sxx += dx * (x - s.mean_x);
        s.syy += dy * (y - s.mean_y);
        s.sxy += dx * (y - s.mean_y);
        older[k] = s;
    }
    if (held >= kMinBuckets) apply(older[held]);

    // Pass j (1-based) after the first pushes the bucket (σ·(e − (j − 1)·b), 0), e being the
    // excess of the first pass. While older buckets are still held, each regression combines their
    // sums with the closed-form sums of the j-term arithmetic series (whose returns are all 0).
    const double sigma = side == 0 ? 1.0 : -1.0;
    const double b = bucket_size_;
    const double excess = bucket_total_ - b;
    for (std::size_t j = 1; j < kBuckets; ++j) {
        const std::size_t total = std::min(held + j, kBuckets);
        if (total < kMinBuckets) continue;
        const Sums& a = older[total - j];
        const double jn = static_cast<double>(j);
        const double sxx_new = b * b * jn * (jn * jn - 1.0) / 12.0;
        double sxx = sxx_new;
        double sxy = 0.0;
        if (a.n != 0.0) {
            const double w = a.n * jn * kInverse[total];
            const double dx = sigma * (excess - b * (jn - 1.0) / 2.0) - a.mean_x;
            sxx += a.sxx + dx * dx * w;
            sxy = a.sxy - dx * a.mean_y * w;
        }
        // Only the z-score's mean and variance keep these estimates: the trade's own buckets
        // decide the final outputs.
        if (sxx > 1e-15) absorb(lambda_z_, sxy / sxx);
    }
    // From pass kBuckets on only the trade's own buckets are held: their returns are all 0, so
    // every estimate is 0 with an r² of 0 (their signed volumes differ, so Sxx > 0).
    const double further = passes - 1.0;
    outputs_.kyle_lambda = 0.0;
    outputs_.kyle_lambda_zscore = advance_with_zeros(lambda_z_, further - static_cast<double>(kBuckets) + 1.0);
    outputs_.kyle_r_squared = 0.0;

    std::array<double, kBuckets> own;
    double rest = left;
    for (std::size_t k = 0; k < kBuckets; ++k) {
        rest += b;
        own[kBuckets - 1 - k] = rest;
    }
    for (double v : own) {
        const double buy = side == 0 ? v : 0.0;
        const double sell = side == 0 ? 0.0 : v;
        buckets_.push({buy - sell, 0.0});
    }
    carry(left, side);
    bucket_start_price_ = price;
}

}  // namespace kelvane::processors
