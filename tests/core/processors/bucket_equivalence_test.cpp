// The volume-bucket loops of VPIN and Kyle's lambda against a plain bucket-by-bucket reference.
//
// The references below follow the bucket rule literally, one pass per completed bucket. On random
// tapes whose trades complete at most 50 buckets each, the processors must match them exactly,
// field by field, after every trade. Trades of many buckets must give the same counters, buckets,
// bucket size and outputs to within rounding (VPIN's percentile aside: the collapsed buckets add one
// sample to its window), and a trade of 10^7 coin units must leave every output finite.
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/vpin.hpp"

#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/time_window_percentile.hpp"
#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

namespace {

using kelvane::config::VpinConfig;
using kelvane::primitives::Ema;
using kelvane::primitives::EwZScore;
using kelvane::primitives::RingBuffer;
using kelvane::primitives::TimeWindowPercentile;
using kelvane::processors::KyleLambdaProcessor;
using kelvane::processors::VpinChanges;
using kelvane::processors::VpinProcessor;
using kelvane::testing::Side;
using kelvane::testing::Trade;
using kelvane::testing::trade;
using Pair = std::pair<double, double>;

// Zero, and also NaN, gives 0, which the VPIN reference uses as the mark for no direction yet.
int sign_of(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

// Each pass of the loop completes one bucket and recomputes the averages from the whole ring, so
// nothing is carried in running sums that could drift. The order within a pass matters: the
// imbalance is taken before the volume is cut, and the resize comes before the test that ends the
// loop.
struct ReferenceVpin {
    // The window is given in seconds and the percentile works in the microseconds of the trade
    // timestamps. A bucket may later shrink to a tenth or grow to ten times its configured volume:
    // 0.5 gives a range of 0.05 to 5.0.
    explicit ReferenceVpin(const VpinConfig& c)
        : config(c), percentile(200, c.percentile_window_secs * 1'000'000), bucket_size(c.bucket_volume),
          min_bucket(0.1 * c.bucket_volume), max_bucket(10.0 * c.bucket_volume) {}

    VpinChanges on_trade(const Trade& t) {
        VpinChanges changes;
        passes = 0;
        const int side = t.side == Side::B ? 0 : 1;
        side_volume[side] += t.size;
        bucket_total += t.size;
        // The rate is in units per minute: 0.05 traded 200,000 us after the previous trade is 15
        // per minute. The first trade and trades with an equal timestamp are skipped, as there is
        // no gap to divide by, and an earlier timestamp would wrap the unsigned subtraction.
        if (last_trade_time != 0 && t.timestamp > last_trade_time) {
            volume_rate.update(t.size / (static_cast<double>(t.timestamp - last_trade_time) / 60'000'000.0));
        }
        last_trade_time = t.timestamp;
        // Without a full bucket the outputs keep their values from the last completed one, and the
        // changes stay at their defaults.
        if (bucket_total < bucket_size) return changes;
        for (;;) {
            ++passes;
            // Uses all volume held, not just one bucket's worth: buys of 0.06 and sells of 0.04
            // give 0.2. From the second pass of a trade on, only the trade's side has volume, so
            // the result is close to 1 or -1. The small constant keeps the division defined.
            const double imbalance = (side_volume[0] - side_volume[1]) / (side_volume[0] + side_volume[1] + 1e-10);
            buckets.push({std::abs(imbalance), imbalance});
            ++bucket_count;
            double sum_abs = 0.0, sum_signed = 0.0;
            for (std::size_t i = 0; i < buckets.count(); ++i) {
                sum_abs += buckets.get(i).first;
                sum_signed += buckets.get(i).second;
            }
            rolling = sum_abs / static_cast<double>(buckets.count());
            directional = sum_signed / static_cast<double>(buckets.count());
            // Index 5 exists only once the ring holds six buckets. Until then the delta stays
            // zero.
            delta = buckets.count() >= 6 ? rolling - buckets.get(5).first : 0.0;
            // The sample is pushed before it is ranked, so the window it is ranked in already
            // contains it. The old rank is kept in p, because a crossing is judged between two
            // successive buckets, also within one trade.
            percentile.push(t.timestamp, rolling);
            const double r = percentile.rank(rolling);
            const double p = rank;
            rank = r;
            const double excess = bucket_total - bucket_size;
            // What is left over belongs wholly to the side of the current trade. With a bucket of
            // 0.1, a total of 0.35 leaves 0.25, then 0.15, then 0.05, so three buckets complete. A
            // remainder of 1e-15 or less is taken as rounding and dropped.
            if (excess > 1e-15) {
                side_volume[side] = excess;
                side_volume[1 - side] = 0.0;
                bucket_total = excess;
            } else {
                side_volume = {0.0, 0.0};
                bucket_total = 0.0;
            }
            // After each 100 buckets the size becomes a fifth of the per-minute rate, within the
            // bounds. With a configured volume of 0.1, a rate of 15 asks for 3.0 and is held at
            // 1.0. The excess above was already computed with the old size.
            if (++since_resize == 100) {
                bucket_size = std::clamp(0.2 * volume_rate.value, min_bucket, max_bucket);
                since_resize = 0;
            }
            const double level = config.percentile_level;
            // Reaching the level counts as above it, so a crossing is seen once on the way up and
            // once on the way down. The flag is not cleared between passes: one crossing in a long
            // trade is enough to report it.
            if ((r >= level && p < level) || (r < level && p >= level)) changes.percentile_crossed = true;
            const int s = sign_of(directional);
            // A sign of zero before means no flip, so the first bucket never reports one. Going
            // from a direction to exactly zero does count.
            if (directional_sign != 0 && s != directional_sign) changes.direction_flipped = true;
            directional_sign = s;
            // Compares with the size as it may just have been changed. A shrink in the middle of a
            // trade therefore adds passes, and a growth can end the loop early.
            if (excess < bucket_size) break;
        }
        changes.bucket_completed = true;
        return changes;
    }

    VpinConfig config;
    // Rolling values cover at most the last 50 buckets. A trade longer than that replaces the
    // whole ring.
    RingBuffer<Pair> buckets{50};
    TimeWindowPercentile percentile;
    std::array<double, 2> side_volume{};
    double bucket_total = 0.0;
    double bucket_size, min_bucket, max_bucket;
    Ema volume_rate = Ema::with_span(20);
    std::uint64_t last_trade_time = 0, bucket_count = 0;
    std::uint32_t since_resize = 0;
    int directional_sign = 0;
    double rolling = 0.0, directional = 0.0, delta = 0.0, rank = 0.0;
    std::uint64_t passes = 0;  // buckets completed by the last trade
};

// The same bucket loop with a fixed volume of 0.1, followed by a least-squares fit of bucket
// return on signed volume, done again from the full ring for each bucket.
struct ReferenceKyle {
    bool on_trade(const Trade& t) {
        passes = 0;
        // Zero stands for not yet set. The first bucket's return is measured from the price of the
        // very first trade, even if that trade does not fill the bucket.
        if (start_price == 0.0) start_price = t.price;
        const int side = t.side == Side::B ? 0 : 1;
        side_volume[side] += t.size;
        bucket_total += t.size;
        if (bucket_total < 0.1) return false;
        for (;;) {
            ++passes;
            // Return in basis points: from 100.0 to 100.5 is 50. After the first pass the start
            // price equals the trade price, so the further buckets of one trade have a return of
            // zero.
            const double r = start_price > 0.0 ? (t.price - start_price) / start_price * 10'000.0 : 0.0;
            buckets.push({side_volume[0] - side_volume[1], r});
            // No estimate is made from fewer than five buckets, and the outputs stay at zero until
            // then.
            if (buckets.count() >= 5) {
                const std::size_t n = buckets.count();
                double mx = 0.0, my = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    mx += buckets.get(i).first;
                    my += buckets.get(i).second;
                }
                mx /= static_cast<double>(n);
                my /= static_cast<double>(n);
                double sxx = 0.0, syy = 0.0, sxy = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    const double dx = buckets.get(i).first - mx, dy = buckets.get(i).second - my;
                    sxx += dx * dx;
                    syy += dy * dy;
                    sxy += dx * dy;
                }
                // With signed volumes that are all nearly equal the slope is undefined. Lambda,
                // its z-score and R-squared then keep their previous values, and the z-score takes
                // no sample.
                if (sxx > 1e-15) {
                    lambda = sxy / sxx;
                    zscore = lambda_z.update(lambda);
                    // Prices that did not move give syy = 0, and R-squared is set to 0 instead of
                    // dividing by it. The cap at 1 absorbs rounding in a perfect fit.
                    r_squared = sxx * syy > 1e-15 ? std::min(sxy * sxy / (sxx * syy), 1.0) : 0.0;
                }
            }
            const double excess = bucket_total - 0.1;
            if (excess > 1e-15) {
                side_volume[side] = excess;
                side_volume[1 - side] = 0.0;
                bucket_total = excess;
            } else {
                side_volume = {0.0, 0.0};
                bucket_total = 0.0;
            }
            // Must come after the return was pushed, as it opens the next bucket at this trade's
            // price.
            start_price = t.price;
            if (excess < 0.1) return true;
        }
    }

    RingBuffer<Pair> buckets{50};
    std::array<double, 2> side_volume{};
    double bucket_total = 0.0, start_price = 0.0;
    EwZScore lambda_z = EwZScore::with_span(100);
    double lambda = 0.0, zscore = 0.0, r_squared = 0.0;
    std::uint64_t passes = 0;
};

// The fields that differ between a processor and its reference, "" when none: exactly (tolerance
// 0) after each trade of a tape, or to within a relative `tol` after a long trade.
class Diff {
public:
    explicit Diff(double tol) : tol_(tol) {}

    template <class T>
    void same(const T& a, const T& b, const char* what) {
        // Exact whatever the tolerance, for counters, signs and values that must not differ even
        // after a long trade. A NaN on either side is always reported, since it equals nothing.
        if (!(a == b)) add(what, static_cast<double>(a), static_cast<double>(b));
    }
    void near(double a, double b, const char* what) {
        // Relative for references above 1 in size and absolute below: a tolerance of 1e-9 allows
        // 1e-6 at 1000 but still 1e-9 at 0.001. NaN fails this comparison too.
        const bool ok = tol_ == 0.0 ? a == b : std::abs(a - b) <= tol_ * std::max(1.0, std::abs(b));
        if (!ok) add(what, a, b);
    }
    const std::string& text() const { return text_; }

private:
    void add(const char* what, double a, double b) {
        std::ostringstream os;
        // Seventeen significant digits tell any two different doubles apart, so a mismatch in the
        // last bit is visible in the message.
        os.precision(17);
        os << "\n  " << what << ": " << a << " vs reference " << b;
        text_ += os.str();
    }
    double tol_;
    std::string text_;
};

std::string differences(const VpinProcessor& p, const ReferenceVpin& r, double tol) {
    Diff d(tol);
    d.same(p.bucket_count(), r.bucket_count, "bucket_count");
    // Compared exactly even after long trades: both sides must resize at the same bucket and from
    // the same volume rate.
    d.same(p.bucket_size(), r.bucket_size, "bucket_size");
    d.same(p.buckets_since_resize(), r.since_resize, "buckets_since_resize");
    d.same(static_cast<int>(p.directional_sign()), r.directional_sign, "directional_sign");
    d.near(p.side_volume()[0], r.side_volume[0], "buy volume");
    d.near(p.side_volume()[1], r.side_volume[1], "sell volume");
    d.near(p.bucket_total(), r.bucket_total, "bucket_total");
    d.same(p.buckets().count(), r.buckets.count(), "buckets held");
    // Runs to the shorter ring, so a difference in count, reported just above, does not lead to
    // reading past the end of one of them.
    for (std::size_t i = 0; i < std::min(p.buckets().count(), r.buckets.count()); ++i) {
        d.near(p.buckets().get(i).first, r.buckets.get(i).first, "bucket |imbalance|");
        d.near(p.buckets().get(i).second, r.buckets.get(i).second, "bucket imbalance");
    }
    d.near(p.outputs().vpin_rolling, r.rolling, "vpin_rolling");
    d.near(p.outputs().vpin_directional, r.directional, "vpin_directional");
    d.near(p.outputs().vpin_delta, r.delta, "vpin_delta");
    // Only exact comparisons include the percentile and its sample count, because a long trade
    // leaves fewer samples in the processor's window than in the reference's.
    if (tol == 0.0) {
        d.same(p.outputs().vpin_percentile, r.rank, "vpin_percentile");
        d.same(p.percentile().size(), r.percentile.size(), "percentile samples");
    }
    return d.text();
}

// Also compares the mean and variance behind the z-score, so a drift in that state shows up before
// it reaches an output.
std::string differences(const KyleLambdaProcessor& p, const ReferenceKyle& r, double tol) {
    Diff d(tol);
    d.near(p.side_volume()[0], r.side_volume[0], "buy volume");
    d.near(p.side_volume()[1], r.side_volume[1], "sell volume");
    d.near(p.bucket_total(), r.bucket_total, "bucket_total");
    d.same(p.bucket_start_price(), r.start_price, "bucket_start_price");
    d.same(p.buckets().count(), r.buckets.count(), "buckets held");
    for (std::size_t i = 0; i < std::min(p.buckets().count(), r.buckets.count()); ++i) {
        d.near(p.buckets().get(i).first, r.buckets.get(i).first, "bucket volume");
        d.near(p.buckets().get(i).second, r.buckets.get(i).second, "bucket return");
    }
    d.near(p.outputs().kyle_lambda, r.lambda, "kyle_lambda");
    d.near(p.outputs().kyle_lambda_zscore, r.zscore, "kyle_lambda_zscore");
    d.near(p.outputs().kyle_r_squared, r.r_squared, "kyle_r_squared");
    d.near(p.lambda_z().mean, r.lambda_z.mean, "lambda mean");
    d.near(p.lambda_z().var, r.lambda_z.var, "lambda variance");
    return d.text();
}

// Random trades, each completing at most 50 buckets of both references: a heavy-tailed size (up
// to 50 buckets of the smallest size a bucket may take), gaps from none to minutes.
class Tape {
public:
    explicit Tape(std::uint64_t seed) : rng_(seed) {}

    // About 55 % of sizes lie between 0.001 and 0.051, 25 % between 0.05 and 0.55, and the rest
    // anywhere below the caller's limit. The limit bounds that last group alone: a limit of 0.2
    // still allows sizes up to 0.55.
    Trade next(double bucket_limit) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double pick = u(rng_);
        double size;
        if (pick < 0.55) {
            size = 0.001 + 0.05 * u(rng_);
        } else if (pick < 0.8) {
            size = 0.05 + 0.5 * u(rng_);
        } else {
            size = bucket_limit * u(rng_);
        }
        const double gap = u(rng_);
        // Three trades in ten share the previous timestamp, which exercises the branch without a
        // volume rate. Most others follow within 0.2 s and a tenth within two minutes, so the
        // rate, and with it the bucket size, varies widely.
        if (gap < 0.3) {
            time_ += 0;
        } else if (gap < 0.9) {
            time_ += static_cast<std::uint64_t>(1 + 200'000 * u(rng_));
        } else {
            time_ += static_cast<std::uint64_t>(1 + 120'000'000 * u(rng_));
        }
        // Each step moves the price by at most 0.025 % either way, so it stays positive.
        price_ *= 1.0 + 0.0005 * (u(rng_) - 0.5);
        return trade(time_, price_, size, u(rng_) < 0.5 ? Side::B : Side::A);
    }

private:
    std::mt19937_64 rng_;
    std::uint64_t time_ = 1'700'000'000'000'000;
    double price_ = 100.0;
};

TEST(BucketEquivalence, VpinMatchesBucketByBucketOnRandomTapes) {
    struct Case {
        const char* name;
        VpinConfig config;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"defaults", VpinConfig{}, 1},
        {"defaults, other tape", VpinConfig{}, 2},
        {"short percentile window", VpinConfig{0.1, 0.8, 1}, 3},
        {"larger buckets, low level", VpinConfig{0.5, 0.3, 600}, 4},
    };
    for (const auto& c : cases) {
        VpinProcessor p(c.config);
        ReferenceVpin r(c.config);
        Tape tape(c.seed);
        std::uint64_t multi = 0, most = 0, crossings = 0, flips = 0;
        for (int i = 0; i < 6000; ++i) {
            // Keep every trade within 50 buckets, also when a resize shrinks the bucket mid-trade.
            Trade t = tape.next(50.0 * r.bucket_size);
            const double estimate = (r.bucket_total + t.size) / r.bucket_size;
            // A trial run is needed only if the trade is long or may reach a resize: with 70
            // buckets since the last one, an estimate of 30 gives 101 and is tried. The condition
            // does not change while the size is halved, so the break is the way out. The trial
            // works on a copy and leaves the reference untouched.
            while (estimate > 40.0 || r.since_resize + estimate + 1.0 >= 100.0) {
                ReferenceVpin probe = r;
                probe.on_trade(t);
                if (probe.passes <= 50) break;
                t.size /= 2;
            }
            const VpinChanges got = p.on_trade(t);
            const VpinChanges want = r.on_trade(t);
            const std::string where = std::string(c.name) + ", trade " + std::to_string(i);
            ASSERT_EQ(got, want) << where;
            const std::string diff = differences(p, r, 0.0);
            // Checked after every trade, so a failure names the first trade at which the two part,
            // before later trades build on the difference.
            ASSERT_EQ(diff, "") << where;
            multi += r.passes > 1;
            crossings += want.percentile_crossed;
            flips += want.direction_flipped;
            most = std::max(most, r.passes);
        }
        // The tapes reach what they are meant to test.
        EXPECT_GT(multi, 100u) << c.name;
        EXPECT_GE(most, 40u) << c.name;
        // At one resize per 100 buckets, this means that at least ten resizes were compared.
        EXPECT_GE(r.bucket_count, 1000u) << c.name;
        EXPECT_GE(crossings, 10u) << c.name;
        EXPECT_GE(flips, 10u) << c.name;
    }
}

TEST(BucketEquivalence, KyleMatchesBucketByBucketOnRandomTapes) {
    for (std::uint64_t seed : {1, 2, 3}) {
        KyleLambdaProcessor p;
        ReferenceKyle r;
        Tape tape(seed);
        std::uint64_t most = 0;
        for (int i = 0; i < 6000; ++i) {
            // 5.0 is 50 of the fixed 0.1 buckets. A carry of less than 0.1 cannot add a further
            // whole bucket, and the limit of 51 passes below leaves one for rounding.
            const Trade t = tape.next(5.0);
            ASSERT_EQ(p.on_trade(t), r.on_trade(t)) << "seed " << seed << ", trade " << i;
            ASSERT_LE(r.passes, 51u);
            const std::string diff = differences(p, r, 0.0);
            ASSERT_EQ(diff, "") << "seed " << seed << ", trade " << i;
            most = std::max(most, r.passes);
        }
        EXPECT_GE(most, 40u);
    }
}

// A warm processor and reference, then one long trade on each.
TEST(BucketEquivalence, LongTradesMatchToWithinRounding) {
    struct Case {
        const char* name;
        double buckets;  // the long trade's size in (current) buckets
        Side side;
    };
    const Case cases[] = {
        {"just past the limit", 66.5, Side::B},   {"a hundred", 100.5, Side::A},
        {"across resizes", 1234.5, Side::B},       {"many", 20'000.5, Side::A},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed : {5, 6}) {
            const std::string where = std::string(c.name) + ", seed " + std::to_string(seed);
            VpinProcessor vpin(VpinConfig{});
            ReferenceVpin vpin_ref(VpinConfig{});
            KyleLambdaProcessor kyle;
            ReferenceKyle kyle_ref;
            Tape tape(seed);
            for (int i = 0; i < 3000; ++i) {
                // The warm-up fills the rings and moves the averages away from their start values,
                // and gives each seed a different state for the long trade to begin from.
                Trade t = tape.next(0.2);
                vpin.on_trade(t);
                vpin_ref.on_trade(t);
                kyle.on_trade(t);
                kyle_ref.on_trade(t);
            }
            // Only the time and price of this trade are used; its side and size are set below.
            Trade big = tape.next(0.0);
            big.side = c.side;
            // Makes sure the gap is positive, so the long trade itself enters the volume rate that
            // later resizes use.
            big.timestamp += 1'000'000;

            // Measured in buckets of the size held at the start. If a resize happens on the way,
            // the number completed differs from the factor.
            big.size = c.buckets * vpin_ref.bucket_size;
            const std::size_t samples_before = vpin.percentile().size();
            const VpinChanges got = vpin.on_trade(big);
            const VpinChanges want = vpin_ref.on_trade(big);
            // Confirms that the trade is longer than the processor's limit of single passes.
            // Otherwise the comparison below would say nothing about long trades.
            ASSERT_GT(vpin_ref.passes, VpinProcessor::kStepPassLimit) << where;
            EXPECT_EQ(got.bucket_completed, want.bucket_completed) << where;
            EXPECT_EQ(got.direction_flipped, want.direction_flipped) << where;
            EXPECT_EQ(differences(vpin, vpin_ref, 1e-9), "") << where;
            // The one difference: the collapsed buckets add one percentile sample, not one each.
            EXPECT_LE(vpin.percentile().size(), samples_before + 2) << where;
            EXPECT_TRUE(std::isfinite(vpin.outputs().vpin_percentile)) << where;

            // The same trade again with a size for Kyle's fixed buckets: 66.5 of them are 6.65
            // units.
            big.size = c.buckets * 0.1;
            ASSERT_EQ(kyle.on_trade(big), kyle_ref.on_trade(big)) << where;
            ASSERT_GT(kyle_ref.passes, KyleLambdaProcessor::kStepPassLimit) << where;
            EXPECT_EQ(differences(kyle, kyle_ref, 1e-7), "") << where;

            // And both go on as the reference does.
            for (int i = 0; i < 200; ++i) {
                Trade t = tape.next(0.2);
                // The tape's own clock does not know of the second added to the long trade.
                // Shifting all later trades by the same second keeps the timestamps in order.
                t.timestamp += 1'000'000;
                vpin.on_trade(t);
                vpin_ref.on_trade(t);
                kyle.on_trade(t);
                kyle_ref.on_trade(t);
            }
            EXPECT_EQ(differences(vpin, vpin_ref, 1e-9), "") << "after " << where;
            EXPECT_EQ(differences(kyle, kyle_ref, 1e-7), "") << "after " << where;
        }
    }
}

// A long trade before the rings hold five buckets: the first estimates come from the trade itself.
TEST(BucketEquivalence, LongTradeOnAFreshProcessor) {
    // Covers zero to five warm-up trades, thus starting from an empty ring up to the first one
    // that allows a Kyle estimate.
    for (int warm = 0; warm < 6; ++warm) {
        VpinProcessor vpin(VpinConfig{});
        ReferenceVpin vpin_ref(VpinConfig{});
        KyleLambdaProcessor kyle;
        ReferenceKyle kyle_ref;
        std::uint64_t t = 1'700'000'000'000'000;
        for (int i = 0; i < warm; ++i) {
            // Each trade fills exactly one Kyle bucket. The sides alternate and the price rises by
            // 1, so signed volumes and returns vary: the second bucket returns 100 basis points.
            const Trade small = trade(t += 1'000'000, 100.0 + i, 0.1, i % 2 ? Side::A : Side::B);
            vpin.on_trade(small);
            vpin_ref.on_trade(small);
            kyle.on_trade(small);
            kyle_ref.on_trade(small);
        }
        // 100.05 units are 1000 Kyle buckets and a half. Ending in the middle of a bucket keeps
        // rounding from changing the number completed.
        const Trade big = trade(t += 1'000'000, 101.0, 100.05, Side::A);
        vpin.on_trade(big);
        vpin_ref.on_trade(big);
        kyle.on_trade(big);
        kyle_ref.on_trade(big);
        EXPECT_EQ(differences(vpin, vpin_ref, 1e-9), "") << warm << " buckets before";
        EXPECT_EQ(differences(kyle, kyle_ref, 1e-7), "") << warm << " buckets before";
    }
}

// Ten million units of a coin priced 0.0001: billions of buckets, no loop over them.
TEST(BucketEquivalence, HugeTradeOfACheapCoin) {
    struct Case {
        const char* name;
        double bucket_volume;
    };
    const Case cases[] = {{"default buckets", 0.1}, {"smallest buckets", 0.001}};
    for (const auto& c : cases) {
        VpinProcessor vpin(VpinConfig{c.bucket_volume, 0.8, 1800});
        KyleLambdaProcessor kyle;
        Tape tape(9);
        for (int i = 0; i < 500; ++i) {
            Trade t = tape.next(0.2);
            // One constant price from the first trade on, so every bucket return is zero. The
            // checks of lambda and R-squared against exactly 0 depend on it.
            t.price = 0.0001;
            vpin.on_trade(t);
            kyle.on_trade(t);
        }
        const std::uint64_t count_before = vpin.bucket_count();
        const std::size_t samples_before = vpin.percentile().size();
        Trade big = tape.next(0.0);
        big.timestamp += 1'000'000;
        big.price = 0.0001;
        big.size = 1e7;
        big.side = Side::A;
        // Taken before the trade, because the volume already waiting in the bucket counts towards
        // the completed ones.
        const double total = vpin.bucket_total() + big.size;
        const VpinChanges changes = vpin.on_trade(big);
        EXPECT_TRUE(changes.bucket_completed) << c.name;
        EXPECT_TRUE(kyle.on_trade(big)) << c.name;

        const double completed = static_cast<double>(vpin.bucket_count() - count_before);
        // Resizes can change the bucket during the trade, so only bounds are known. For a
        // configured volume of 0.1 the bucket lies between 0.01 and 1.0, which puts the count
        // between about 10^7 and 10^9.
        EXPECT_GT(completed, total / vpin.max_bucket() - 1) << c.name;
        EXPECT_LT(completed, total / vpin.min_bucket() + 1) << c.name;
        EXPECT_LE(vpin.percentile().size(), samples_before + 2) << c.name;
        // Nothing of the trade may be left undone: what remains must be less than one bucket of
        // the final size.
        EXPECT_LT(vpin.bucket_total(), vpin.bucket_size()) << c.name;
        EXPECT_GE(vpin.bucket_size(), vpin.min_bucket()) << c.name;
        EXPECT_LE(vpin.bucket_size(), vpin.max_bucket()) << c.name;
        for (double v : {vpin.outputs().vpin_rolling, vpin.outputs().vpin_directional, vpin.outputs().vpin_delta, vpin.outputs().vpin_percentile}) {
            EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
        // Fifty one-sided sell buckets.
        EXPECT_NEAR(vpin.outputs().vpin_directional, -1.0, 1e-6) << c.name;
        EXPECT_NEAR(vpin.outputs().vpin_rolling, 1.0, 1e-6) << c.name;
        EXPECT_EQ(vpin.directional_sign(), -1) << c.name;

        for (double v : {kyle.outputs().kyle_lambda, kyle.outputs().kyle_lambda_zscore, kyle.outputs().kyle_r_squared}) {
            EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
        EXPECT_EQ(kyle.outputs().kyle_lambda, 0.0) << c.name;
        EXPECT_EQ(kyle.outputs().kyle_r_squared, 0.0) << c.name;
        EXPECT_LT(kyle.bucket_total(), 0.1) << c.name;
        EXPECT_EQ(kyle.buckets().count(), 50u) << c.name;
        // Signed volume is buys minus sells, so a bucket filled by this sell is negative.
        EXPECT_LT(kyle.buckets().get(0).first, 0.0) << c.name;
    }
}

}  // namespace
