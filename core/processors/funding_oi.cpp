/*
 * Turns each asset context into funding and open-interest outputs, written in place into out_. The
 * context path first updates the rolling statistics, then measures the price move against the
 * stored reference, classifies the two regimes, and last compares them with the previous ones to
 * build the returned flags. Prices arrive separately through record_price, so a context sees the
 * last price recorded before it.
 */
#include "core/processors/funding_oi.hpp"

#include "core/processors/traits.hpp"

#include <array>
#include <cmath>

namespace kelvane::processors {

static_assert(OnContext<FundingOiProcessor>);

namespace {

// Indexed by the enumerator's numeric value, as are the tables below, so the entries must keep the
// order of the enum declarations.
constexpr std::array<std::string_view, 5> kOiTexts{"new_longs", "short_covering", "new_shorts", "long_capitulation",
                                                   "neutral"};
constexpr std::array<std::string_view, 5> kOiDebug{"NewLongs", "ShortCovering", "NewShorts", "LongCapitulation",
                                                   "Neutral"};
constexpr std::array<std::string_view, 3> kLeverageTexts{"overleveraged", "neutral", "underleveraged"};
constexpr std::array<std::string_view, 3> kLeverageDebug{"Overleveraged", "Neutral", "Underleveraged"};

constexpr std::size_t kFundingHistory = 10;
constexpr std::size_t kOiSamples = 500;
constexpr std::size_t kOiBins = 50;
// The price reference renews once it is more than five minutes old.
constexpr std::uint64_t kRefPeriodUs = 299'999'999;

}  // namespace

std::string_view text(OiRegime regime) { return kOiTexts[static_cast<std::size_t>(regime)]; }
std::string_view text(LeverageRegime regime) { return kLeverageTexts[static_cast<std::size_t>(regime)]; }
std::string_view debug_text(OiRegime regime) { return kOiDebug[static_cast<std::size_t>(regime)]; }
std::string_view debug_text(LeverageRegime regime) { return kLeverageDebug[static_cast<std::size_t>(regime)]; }
std::ostream& operator<<(std::ostream& os, OiRegime regime) { return os << debug_text(regime); }
std::ostream& operator<<(std::ostream& os, LeverageRegime regime) { return os << debug_text(regime); }

FundingOiProcessor::FundingOiProcessor()
    : funding_history_(kFundingHistory),
      oi_percentile_(kOiSamples, kOiBins),
      funding_z_(primitives::EwZScore::with_span(100)) {}

FundingOiChanges FundingOiProcessor::on_context(const events::ExternalEvent::AssetContext& context) {
    const double funding = context.funding;
    const double open_interest = context.open_interest;

    out_.funding_rate = funding;
    out_.funding_zscore = funding_z_.update(funding);

    funding_history_.push(funding);
    // get(0) is the value just pushed, so get(4) is four contexts back and needs five entries. The
    // first change is compared with a stored 0, which makes the first curvature equal to the
    // change itself.
    if (funding_history_.count() >= 5) {
        const double change = funding - funding_history_.get(4);
        out_.funding_curvature = change - prev_funding_change_;
        prev_funding_change_ = change;
        out_.funding_change = change;
    }

    const double prev_oi = prev_open_interest_;
    out_.funding_oi_delta = open_interest - prev_oi;
    prev_open_interest_ = open_interest;

    // Pushed before ranking, so the current value is part of the sample it is ranked in.
    oi_percentile_.push(open_interest);
    const double rank = oi_percentile_.rank(open_interest);

    // Measured before the reference may renew below; renewing first would always give 0. A
    // reference of 50,000 and a last price of 50,100 give 0.002, above the 0.001 threshold.
    // Without a reference the move is 0 and the regime stays Neutral.
    const double move = ref_price_ > 0.0 ? (last_price_ - ref_price_) / ref_price_ : 0.0;
    // The timestamps are unsigned: a context older than the reference would wrap to a huge age and
    // force a renewal.
    const std::uint64_t age = context.timestamp > ref_time_ ? context.timestamp - ref_time_ : 0;
    if (ref_time_ == 0 || age > kRefPeriodUs) {
        ref_price_ = last_price_;
        ref_time_ = context.timestamp;
    }

    const double delta = out_.funding_oi_delta;
    // Open interest must move by more than 0.1 % of its current value: at 10,000, a delta of 10 or
    // less leaves the regime Neutral.
    const double band = 0.001 * open_interest;
    const double threshold = price_move_threshold_;
    OiRegime oi_regime = OiRegime::Neutral;
    if (move > threshold && delta > band) {
        oi_regime = OiRegime::NewLongs;
    } else if (move > threshold && delta < -band) {
        oi_regime = OiRegime::ShortCovering;
    } else if (move < -threshold && delta > band) {
        oi_regime = OiRegime::NewShorts;
    } else if (delta < -band && move < -threshold) {
        oi_regime = OiRegime::LongCapitulation;
    }
    out_.funding_oi_regime = oi_regime;

    const double z = out_.funding_zscore;
    const bool extreme = std::abs(z) > 2.0;
    LeverageRegime leverage = LeverageRegime::Neutral;
    if (rank > 0.75 && extreme) {
        leverage = LeverageRegime::Overleveraged;
    } else if (rank < 0.5 && std::abs(z) < 0.5) {
        leverage = LeverageRegime::Underleveraged;
    }
    out_.funding_leverage_regime = leverage;

    FundingOiChanges changes;
    // A previous value of 0 means there is nothing to compare with, so the flags stay false. The
    // regimes are still stored below for the next context to compare against.
    if (prev_oi != 0.0) {
        changes.oi_regime_changed = oi_regime != prev_oi_regime_;
        changes.leverage_regime_changed = leverage != prev_leverage_regime_;
        changes.extreme_funding_changed = extreme != extreme_funding_;
    }
    prev_oi_regime_ = oi_regime;
    prev_leverage_regime_ = leverage;
    extreme_funding_ = extreme;
    return changes;
}

}  // namespace kelvane::processors
