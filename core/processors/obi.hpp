// Order-book imbalance: how the resting size of the book leans, in several forms.
//
// `ObiProcessor` reads every order-book snapshot of the coin and publishes the depth imbalance of
// the whole book, a distance-weighted imbalance smoothed by an EMA, the imbalance of order counts,
// the divergence between average order sizes, the imbalance of the best level, the velocity of the
// smoothed imbalance, the mid, the microprice and its deviation from the mid (in bps and as a
// z-score). The engine copies `outputs()` into the indicator snapshot and feeds the change record
// to the setup evaluation:
//
//   ObiChanges changes = obi.on_book(book);
//
// A book with an empty side, or whose best prices are not positive finite numbers, changes
// nothing: the outputs keep their previous values (a zero mid would turn every weight, and with
// them the EMAs for the rest of the run, into NaN).
#pragma once

#include <cstdint>

#include "core/events/book_event.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/ring_buffer.hpp"

namespace kelvane::processors {

// What a book changed for the setup evaluation.
struct ObiChanges {
    bool changed = false;           // the velocity flipped, or the size/count divergence changed sign
    bool velocity_flipped = false;  // the velocity's sign changed (to zero included)

    friend bool operator==(const ObiChanges&, const ObiChanges&) = default;
};

struct ObiOutputs {
    double obi_depth_imbalance = 0.0;
    double obi_weighted_imbalance = 0.0;
    double obi_count_imbalance = 0.0;
    double obi_size_count_div = 0.0;
    double obi_top_imbalance = 0.0;
    double obi_velocity = 0.0;
    double obi_mid = 0.0;
    double obi_microprice = 0.0;
    double obi_micro_dev_bps = 0.0;
    double obi_micro_zscore = 0.0;
};

class ObiProcessor {
public:
    // `obi_ema_span` is the engine configuration's span of the weighted-imbalance EMA (100).
    explicit ObiProcessor(double obi_ema_span);

    ObiChanges on_book(const events::BookEvent& book);

    const ObiOutputs& outputs() const { return out_; }

private:
    primitives::Ema weighted_;
    primitives::RingBuffer<double> imbalance_history_;
    primitives::Ema velocity_;
    primitives::EwZScore micro_z_;
    std::int8_t velocity_sign_ = 0;
    std::int8_t size_count_sign_ = 0;
    ObiOutputs out_;
};

}  // namespace kelvane::processors
