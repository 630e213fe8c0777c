// Book resilience: how fast the best level refills after a large trade has hit it.
//
// `ResilienceProcessor` watches the sizes of the best bid and ask. A trade of at least
// `min_trade_size` starts a measurement on the side it consumed (the asks for a buy, the bids for a
// sell); every following book is one update, and the measurement completes when the best level on
// that side is back to 80 % of its size before the trade (or overshoots 150 %), or after
// `max_updates` books. Each completed measurement feeds an EMA of the number of books a refill took
// (`resilience_speed`), its z-score, and the best refill ratio seen (`resilience_ratio`). The engine
// calls, per trade after the wallet flow and per book after the imbalance:
//
//   resilience.on_trade(trade);   resilience.on_book(book);
//
// One measurement at a time: trades during a measurement do not restart it. An empty side of a book
// keeps that side's previous best size.
#pragma once

#include <array>
#include <cstdint>

#include "core/events/book_event.hpp"
#include "core/events/external_event.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "exchange/hypercore/types/side.hpp"

namespace kelvane::processors {

struct ResilienceOutputs {
    double resilience_speed = 20.0;  // books per refill, smoothed
    double resilience_ratio = 0.5;   // best refill ratio of the last completed measurement
    double resilience_zscore = 0.0;
};

class ResilienceProcessor {
public:
    ResilienceProcessor();

    void on_trade(const events::ExternalEvent::Trade& trade);
    void on_book(const events::BookEvent& book);

    const ResilienceOutputs& outputs() const { return out_; }
    // A depletion is being measured.
    bool measuring() const { return active_; }

private:
    using Side = quandrel::hypercore::types::Side;

    // Size of the best level that a trade of `side` consumes (the ask for B, the bid for A).
    double consumed_top(Side side) const { return top_size_[side == Side::B ? 1 : 0]; }
    void complete();

    bool active_ = false;
    Side side_ = Side::B;
    std::uint32_t updates_ = 0;
    double depth_before_ = 0.0;
    double best_ratio_ = 0.0;
    std::array<double, 2> top_size_{0.0, 0.0};  // best bid, best ask of the latest book
    double min_trade_size_ = 0.05;
    std::uint32_t max_updates_ = 50;
    primitives::Ema speed_;
    primitives::EwZScore speed_z_;
    ResilienceOutputs out_;
};

}  // namespace kelvane::processors
