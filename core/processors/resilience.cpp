/*
 * Measures how the top of the book refills after a large trade. A trade starts a measurement by
 * storing the depth at that moment, the following books compare the current depth with it, and
 * completion publishes the results and allows the next trade to start another. Only one
 * measurement runs at a time.
 */
#include "core/processors/resilience.hpp"

#include "core/processors/traits.hpp"

#include <cmath>

namespace kelvane::processors {

static_assert(OnBook<ResilienceProcessor>);
static_assert(OnTrade<ResilienceProcessor>);

namespace {

constexpr double kRefilled = 0.8;
constexpr double kOvershoot = 1.5;

// The larger of two values, the other one when either is NaN.
double max_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

}  // namespace

ResilienceProcessor::ResilienceProcessor()
    : speed_(primitives::Ema::with_span(30)), speed_z_(primitives::EwZScore::with_span(100)) {}

void ResilienceProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    // Written as a negated comparison so that a NaN size is rejected too.
    if (active_ || !(trade.size >= min_trade_size_)) return;
    const double top = consumed_top(trade.side);
    if (!(top > 0.0)) return;
    active_ = true;
    side_ = trade.side;
    updates_ = 0;
    depth_before_ = top;
    best_ratio_ = 0.0;
}

void ResilienceProcessor::on_book(const events::BookEvent& book) {
    // An empty side keeps its last known size.
    if (!book.bids.empty()) top_size_[0] = book.bids.front().size;
    if (!book.asks.empty()) top_size_[1] = book.asks.front().size;
    if (!active_) return;
    updates_ += 1;

    if (depth_before_ > 0.0) {
        // A NaN ratio becomes 0 and counts as no refill.
        const double ratio = max_of(consumed_top(side_) / depth_before_, 0.0);
        if (ratio > kOvershoot) {
            best_ratio_ = max_of(best_ratio_, kOvershoot);
            complete();
            return;
        }
        best_ratio_ = max_of(best_ratio_, ratio);
        // With 10 before the trade, a depth of 8 gives 0.8 and completes; otherwise the update
        // limit ends the wait.
        if (ratio >= kRefilled || updates_ >= max_updates_) complete();
        return;
    }
    best_ratio_ = max_of(best_ratio_, 0.0);
    if (updates_ >= max_updates_) complete();
}

void ResilienceProcessor::complete() {
    // Speed is counted in books, so a smaller value means a faster refill.
    speed_.update(static_cast<double>(updates_));
    out_.resilience_speed = speed_.value;
    out_.resilience_ratio = best_ratio_;
    out_.resilience_zscore = speed_z_.update(out_.resilience_speed);
    active_ = false;
}

}  // namespace kelvane::processors
