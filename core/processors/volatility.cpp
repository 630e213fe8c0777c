/*
 * Updates volatility, its rank and the regime from trades, and combines them with open interest to
 * flag a flush. The trade path leaves vol_1h and the two pressures behind as shared state, and
 * check_oi_flush reads them at its own pace, comparing vol_1h with the value at its previous
 * accepted call. A flush therefore reflects the trades handled before that call.
 */
#include "core/processors/volatility.hpp"

#include "core/primitives/log_return.hpp"

#include <cmath>

namespace kelvane::processors {

namespace {
using primitives::Ema;
using primitives::EwZScore;

// A trade the return arithmetic can use: a positive, finite price and a size that is a number
// and not negative.
bool usable(const events::ExternalEvent::Trade& trade) {
    return std::isfinite(trade.price) && trade.price > 0.0 && std::isfinite(trade.size) && trade.size >= 0.0;
}
}  // namespace

std::string_view debug_text(VolRegime regime) {
    switch (regime) {
        case VolRegime::Low: return "Low";
        case VolRegime::Medium: return "Medium";
        case VolRegime::High: return "High";
    }
    // Reached only for a value outside the enumerators.
    return "Medium";
}

std::string_view text_form(VolRegime regime) {
    switch (regime) {
        case VolRegime::Low: return "low";
        case VolRegime::Medium: return "medium";
        case VolRegime::High: return "high";
    }
    return "medium";
}

std::ostream& operator<<(std::ostream& os, VolRegime regime) { return os << debug_text(regime); }

VolatilityProcessor::VolatilityProcessor()
    : horizons_{EwZScore::with_span(kSpans[0]), EwZScore::with_span(kSpans[1]), EwZScore::with_span(kSpans[2]),
                EwZScore::with_span(kSpans[3]), EwZScore::with_span(kSpans[4])},
      percentile_(kPercentileSamples, kPercentileBins),
      sell_pressure_(Ema::with_span(kPressureSpan)),
      buy_pressure_(Ema::with_span(kPressureSpan)) {}

VolatilityChanges VolatilityProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    VolatilityChanges changes;
    if (!usable(trade)) return changes;

    const double weight = trade.is_liquidation ? 2.0 : 1.0;
    const bool seller = trade.side == quandrel::hypercore::types::Side::A;
    // Both averages move on every usable trade: the side that did not trade is fed 0.0 and decays.
    // Liquidations enter as 2.0, so a pressure can exceed 1.
    sell_pressure_.update(seller ? weight : 0.0);
    buy_pressure_.update(seller ? 0.0 : weight);
    ++trade_count_;

    // The first usable trade has no predecessor, so it only moves the pressures and the count and
    // stores its price.
    if (last_price_) {
        const double r = primitives::log_return(trade.price, *last_price_);
        std::array<double, kHorizons> vols{};
        for (std::size_t i = 0; i < kHorizons; ++i) {
            horizons_[i].update(r);
            vols[i] = kScales[i] * std::sqrt(horizons_[i].var);
        }
        outputs_.vol_1m = vols[0];
        outputs_.vol_5m = vols[1];
        outputs_.vol_15m = vols[2];
        outputs_.vol_1h = vols[3];
        outputs_.vol_4h = vols[4];

        // Pushed before ranking, so the current value is part of the sample it is ranked in.
        percentile_.push(outputs_.vol_1h);
        outputs_.vol_percentile = percentile_.rank(outputs_.vol_1h);

        const VolRegime regime = regime_of(outputs_.vol_percentile);
        if (regime != outputs_.vol_regime) {
            changes.regime_changed = true;
            outputs_.vol_regime = regime;
        }
    }

    last_price_ = trade.price;
    return changes;
}

void VolatilityProcessor::check_oi_flush(double open_interest) {
    // A context whose open interest did not convert carries 0.0: that is no reading, and taking it
    // as one would report the whole open interest as flushed and then restart the threshold.
    if (!std::isfinite(open_interest) || open_interest <= 0.0) return;
    const double d = open_interest - last_open_interest_;
    // Zero marks that no reading was taken yet, so this test must precede the store below. The
    // threshold then stays fixed: a first reading of 1000 sets 10, and a later fall from 980 to
    // 969 exceeds it while one to 971 does not.
    if (last_open_interest_ == 0.0) oi_flush_threshold_ = 0.01 * open_interest;
    last_open_interest_ = open_interest;

    const double dv = outputs_.vol_1h - prev_vol_1h_;
    prev_vol_1h_ = outputs_.vol_1h;

    // On the first reading the change equals the whole open interest and is positive, so no flush
    // can be reported.
    outputs_.oi_flush = d < -oi_flush_threshold_ && dv > 0.0 &&
                        (sell_pressure_.value > pressure_threshold_ || buy_pressure_.value > pressure_threshold_);
}

}  // namespace kelvane::processors
