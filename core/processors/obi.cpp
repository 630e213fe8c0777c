/*
 * Reduces each book to imbalance measures and reports when two of their signs change. The sums
 * over both sides feed the depth, count and weighted imbalances; the weighted one is smoothed,
 * kept in a short history and differenced into the velocity. The signs of the velocity and of the
 * size/count divergence are remembered between books, which is what the change flags compare
 * against.
 */
#include "core/processors/obi.hpp"

#include "core/processors/traits.hpp"

#include <cmath>

namespace kelvane::processors {

static_assert(OnBook<ObiProcessor>);

namespace {

// Added to denominators so that sides with zero size or zero orders give 0 instead of NaN.
constexpr double kGuard = 1e-10;
constexpr std::size_t kHistory = 20;

// NaN fails both comparisons and counts as 0.
std::int8_t sign_of(double x) {
    if (x > 0.0) return 1;
    if (x < 0.0) return -1;
    return 0;
}

bool usable_price(double price) { return std::isfinite(price) && price > 0.0; }

}  // namespace

ObiProcessor::ObiProcessor(double obi_ema_span)
    : weighted_(primitives::Ema::with_span(obi_ema_span)),
      imbalance_history_(kHistory),
      velocity_(primitives::Ema::with_span(20)),
      micro_z_(primitives::EwZScore::with_span(200)) {}

ObiChanges ObiProcessor::on_book(const events::BookEvent& book) {
    if (book.bids.empty() || book.asks.empty()) return {};
    const events::PriceLevel& best_bid = book.bids.front();
    const events::PriceLevel& best_ask = book.asks.front();
    if (!usable_price(best_bid.price) || !usable_price(best_ask.price)) return {};

    const double mid = (best_bid.price + best_ask.price) / 2.0;
    out_.obi_mid = mid;

    // One pass per side: plain and distance-weighted sizes, and order counts.
    double size_bid = 0.0, size_ask = 0.0, weighted_bid = 0.0, weighted_ask = 0.0;
    double orders_bid = 0.0, orders_ask = 0.0;
    // The weight is 1 at the mid and halves at 10 bps: with mid 100, a level at 99.9 gives 1 /
    // (0.001 * 1000 + 1) = 0.5.
    const auto weight = [mid](double price) { return 1.0 / (std::abs(price - mid) / mid * 1000.0 + 1.0); };
    for (const events::PriceLevel& level : book.bids) {
        size_bid += level.size;
        weighted_bid += level.size * weight(level.price);
        orders_bid += static_cast<double>(level.orders);
    }
    for (const events::PriceLevel& level : book.asks) {
        size_ask += level.size;
        weighted_ask += level.size * weight(level.price);
        orders_ask += static_cast<double>(level.orders);
    }

    out_.obi_depth_imbalance = (size_bid - size_ask) / (size_bid + size_ask + kGuard);

    const double raw = (weighted_bid - weighted_ask) / (weighted_bid + weighted_ask + kGuard);
    weighted_.update(raw);
    out_.obi_weighted_imbalance = weighted_.value;

    out_.obi_count_imbalance = (orders_bid - orders_ask) / (orders_bid + orders_ask + kGuard);
    const double avg_bid = size_bid / (orders_bid + kGuard);
    const double avg_ask = size_ask / (orders_ask + kGuard);
    out_.obi_size_count_div = (avg_bid - avg_ask) / (avg_bid + avg_ask + kGuard);

    out_.obi_top_imbalance = (best_bid.size - best_ask.size) / (best_bid.size + best_ask.size + kGuard);

    // A heavier bid moves the microprice towards the ask. Sizes 3 and 1 around a mid of 100 with a
    // spread of 2 give a share of 0.75 and a microprice of 100.5.
    const double bid_share = best_bid.size / (best_bid.size + best_ask.size + kGuard);
    out_.obi_microprice = (bid_share - 0.5) * (best_ask.price - best_bid.price) + mid;
    out_.obi_micro_dev_bps = (out_.obi_microprice - mid) / (mid + kGuard) * 10'000.0;
    out_.obi_micro_zscore = micro_z_.update(out_.obi_micro_dev_bps);

    const std::int8_t size_count = sign_of(out_.obi_size_count_div);

    imbalance_history_.push(out_.obi_weighted_imbalance);
    // A velocity needs two smoothed values, so the first accepted book only fills the history.
    if (imbalance_history_.count() >= 2) {
        velocity_.update(imbalance_history_.get(0) - imbalance_history_.get(1));
        out_.obi_velocity = velocity_.value;
        const std::int8_t now = sign_of(out_.obi_velocity);
        const std::int8_t before = velocity_sign_;
        velocity_sign_ = now;
        // A stored sign of 0 means no direction yet, so leaving 0 is not a flip, while falling to
        // 0 is.
        if (before != 0 && before != now) {
            // Stored before the early return as well; otherwise the next book would compare its
            // divergence with an outdated sign.
            size_count_sign_ = size_count;
            return {.changed = true, .velocity_flipped = true};
        }
    }

    const bool divergence_flipped = size_count_sign_ != 0 && size_count != size_count_sign_;
    size_count_sign_ = size_count;
    return {.changed = divergence_flipped, .velocity_flipped = false};
}

}  // namespace kelvane::processors
