// Funding and open interest: what the coin's asset context says about positioning.
//
// `FundingOiProcessor` reads every asset context (funding rate and open interest) and publishes the
// funding rate with its z-score, its change over four contexts and the change of that change, the
// open-interest change since the previous context, the open-interest regime (open interest rising
// or falling together with the price moving up or down over a reference price up to five minutes
// old) and the leverage regime (the rank of the open interest among the last 500 contexts together
// with how extreme funding is). The trade path hands it each trade price before the context does:
//
//   funding.record_price(trade.price);   FundingOiChanges changes = funding.on_context(ctx);
//
// The first context only sets the reference values and reports no change.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "core/events/external_event.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/rolling_percentile.hpp"

namespace kelvane::processors {

enum class OiRegime : std::uint8_t { NewLongs, ShortCovering, NewShorts, LongCapitulation, Neutral };
enum class LeverageRegime : std::uint8_t { Overleveraged, Neutral, Underleveraged };

// The text forms stored in rows ("new_longs", "overleveraged" ...).
std::string_view text(OiRegime regime);
std::string_view text(LeverageRegime regime);
// The debug forms used in log fields (the variant names).
std::string_view debug_text(OiRegime regime);
std::string_view debug_text(LeverageRegime regime);
std::ostream& operator<<(std::ostream& os, OiRegime regime);
std::ostream& operator<<(std::ostream& os, LeverageRegime regime);

// What a context changed, each false on the first context.
struct FundingOiChanges {
    bool leverage_regime_changed = false;
    bool oi_regime_changed = false;
    bool extreme_funding_changed = false;

    friend bool operator==(const FundingOiChanges&, const FundingOiChanges&) = default;
};

struct FundingOiOutputs {
    double funding_rate = 0.0;
    double funding_zscore = 0.0;
    double funding_change = 0.0;     // funding minus the funding of four contexts earlier
    double funding_curvature = 0.0;  // change of `funding_change` from the previous context
    double funding_oi_delta = 0.0;   // open interest minus the previous context's
    OiRegime funding_oi_regime = OiRegime::Neutral;
    LeverageRegime funding_leverage_regime = LeverageRegime::Neutral;
};

class FundingOiProcessor {
public:
    FundingOiProcessor();

    FundingOiChanges on_context(const events::ExternalEvent::AssetContext& context);
    // The latest trade price, the end of the price move the open-interest regime looks at. A price
    // that is not a positive number is ignored (it would read as a fall of 100 %, or stand as the
    // reference for five minutes).
    void record_price(double price) {
        if (std::isfinite(price) && price > 0.0) last_price_ = price;
    }

    const FundingOiOutputs& outputs() const { return out_; }

private:
    primitives::RingBuffer<double> funding_history_;
    primitives::RollingPercentile oi_percentile_;
    primitives::EwZScore funding_z_;
    double prev_funding_change_ = 0.0;
    double prev_open_interest_ = 0.0;
    double last_price_ = 0.0;
    double ref_price_ = 0.0;
    std::uint64_t ref_time_ = 0;
    double price_move_threshold_ = 0.001;
    bool extreme_funding_ = false;
    OiRegime prev_oi_regime_ = OiRegime::Neutral;
    LeverageRegime prev_leverage_regime_ = LeverageRegime::Neutral;
    FundingOiOutputs out_;
};

}  // namespace kelvane::processors
