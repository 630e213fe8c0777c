/*
 * Decides whether one set of classified inputs forms a reversal setup, and which one. Each pattern
 * is written once for both directions: the matcher puts its questions to a Side, which swaps the
 * states and signs for a Short. A matcher is a chain of vetoes that leaves with nullopt at the
 * first failed condition, so a Setup is built only once they have all been passed. match_setup
 * runs the matchers in table order, while compute_signal_strength uses the same Side tests to add
 * up a score without naming a pattern. Nothing is kept between calls.
 */
#include "core/engine/setups/patterns.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane::engine::setups {

namespace {

// The state classifications seen from one side: for a Long, "against" is the selling that a
// reversal absorbs and "with" is buying; a Short mirrors them.
struct Side {
    // Long or Short only: is_long is false for Flat, so the tests that branch on it would treat a
    // Flat side as a Short. match_setup passes just those two, and compute_signal_strength returns
    // before it builds a Side for Flat.
    Direction dir;

    bool is_long() const { return dir == Direction::Long; }
    Direction opposite() const { return is_long() ? Direction::Short : Direction::Long; }

    // Flow selling or heavy selling (Long) / buying or heavy buying (Short).
    bool flow_against(FlowState f) const {
        return is_long() ? (f == FlowState::Selling || f == FlowState::HeavySelling)
                         : (f == FlowState::Buying || f == FlowState::HeavyBuying);
    }
    // Balanced belongs to neither set, so "not with" is weaker than "against":
    // smart_money_divergence lets balanced flow through, exhaustion does not.
    bool flow_with(FlowState f) const {
        return is_long() ? (f == FlowState::Buying || f == FlowState::HeavyBuying)
                         : (f == FlowState::Selling || f == FlowState::HeavySelling);
    }
    bool flow_heavy_with(FlowState f) const {
        return f == (is_long() ? FlowState::HeavyBuying : FlowState::HeavySelling);
    }
    // Book accumulating or lean bid (Long) / lean ask or distributing (Short).
    bool book_with(BookState b) const {
        return is_long() ? (b == BookState::Accumulating || b == BookState::LeanBid)
                         : (b == BookState::LeanAsk || b == BookState::Distributing);
    }
    // With book_lean_with this splits book_with into its two grades, which exhaustion and the
    // score treat differently.
    bool book_strong_with(BookState b) const {
        return b == (is_long() ? BookState::Accumulating : BookState::Distributing);
    }
    bool book_lean_with(BookState b) const { return b == (is_long() ? BookState::LeanBid : BookState::LeanAsk); }
    // Oversold or extreme oversold (Long) / overbought or extreme overbought (Short).
    bool rsi_extreme(RsiState r) const {
        return is_long() ? (r == RsiState::Oversold || r == RsiState::ExtremeOversold)
                         : (r == RsiState::Overbought || r == RsiState::ExtremeOverbought);
    }
    bool amro_extreme(AmroState a) const { return a == (is_long() ? AmroState::Oversold : AmroState::Overbought); }
    bool amro_against(AmroState a) const { return a == (is_long() ? AmroState::Overbought : AmroState::Oversold); }
    bool vpin_with(VpinState v) const {
        return v == (is_long() ? VpinState::InformedBuying : VpinState::InformedSelling);
    }
    bool vpin_against(VpinState v) const {
        return v == (is_long() ? VpinState::InformedSelling : VpinState::InformedBuying);
    }
    // Smart money strong or plain in this direction.
    bool smart_with(SmartMoneyState s) const {
        return is_long() ? (s == SmartMoneyState::StrongBuying || s == SmartMoneyState::Buying)
                         : (s == SmartMoneyState::Selling || s == SmartMoneyState::StrongSelling);
    }
    // Asks the mirrored side, so plain and strong both count as against; smart_strong_against
    // keeps only the strong grade.
    bool smart_against(SmartMoneyState s) const { return Side{opposite()}.smart_with(s); }
    bool smart_strong_against(SmartMoneyState s) const {
        return s == (is_long() ? SmartMoneyState::StrongSelling : SmartMoneyState::StrongBuying);
    }
    // CDM divergence or recovery pointing this way.
    bool cdm_confirming(CdmState c) const { return c.is(CdmKind::Divergence, dir) || c.is(CdmKind::Recovery, dir); }

    // `value` ≥ `long_floor` for a Long, ≤ `short_ceiling` for a Short (NaN fails both).
    bool share_at_least(double value, double long_floor, double short_ceiling) const {
        // Callers pass bounds mirrored about 0.5. With 0.2 and 0.8 a Long accepts 0.25 and refuses
        // 0.15, a Short accepts 0.75 and refuses 0.85.
        return is_long() ? value >= long_floor : value <= short_ceiling;
    }
    // s × value ≥ floor, s = +1 for a Long, −1 for a Short (NaN fails).
    bool signed_at_least(double value, double floor) const { return (is_long() ? value : -value) >= floor; }
};

// The reason text of a setup: its fixed confirmations, then the optional ones that hold, joined
// by ",". Built only for a setup that matches, in one allocation.
class Reasons {
public:
    // The longest list is a Short exhaustion with all five optional reasons: 133 characters of
    // text and 7 commas make 140.
    static constexpr std::size_t kCapacity = 160;  // longer than the longest reason list

    Reasons() { text_.reserve(kCapacity); }
    void add(std::string_view reason) {
        if (!text_.empty()) text_ += ',';
        text_ += reason;
    }
    void add_if(bool holds, std::string_view reason) {
        if (holds) add(reason);
    }
    // Moves the text out, so it must be the last call on the object.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

std::uint8_t count(std::initializer_list<bool> flags) {
    std::uint8_t n = 0;
    for (const bool f : flags) n += f ? 1 : 0;
    return n;
}

std::optional<Setup> exhaustion(const SetupInputs& in, Side s) {
    // A strong book is enough by itself, a lean one counts only while obi_moving is set. For a
    // Long, Accumulating passes, LeanBid needs the flag and Balanced fails.
    const bool book_absorbing = s.book_strong_with(in.book_state) || (s.book_lean_with(in.book_state) && in.obi_moving);
    if (!book_absorbing || !s.flow_against(in.flow_state)) return std::nullopt;
    // With the RSI at its extreme the AMRO extreme only confirms; without it, it is required.
    const bool rsi_extreme = s.rsi_extreme(in.rsi_state);
    const bool amro_extreme = s.amro_extreme(in.amro_state);
    if (!rsi_extreme && !amro_extreme) return std::nullopt;
    if (!s.share_at_least(in.flow_imb_5m, 0.2, 0.8)) return std::nullopt;
    // State and number are checked separately, so a Neutral vpin_state with vpin_directional at
    // −0.3 still stops a Long.
    if (s.vpin_against(in.vpin_state) || !s.signed_at_least(in.vpin_directional, -0.25)) return std::nullopt;
    if (in.cdm_state.is(CdmKind::Divergence, s.opposite())) return std::nullopt;
    if (s.smart_against(in.smart_money_state)) return std::nullopt;

    const bool cdm_confirming = s.cdm_confirming(in.cdm_state);
    // Counts only when both extremes hold. An AMRO extreme that stood in for the RSI has already
    // served as the entry condition, and three of the other four amplifiers are then needed.
    const bool amro_confirming = rsi_extreme && amro_extreme;
    const bool vpin_confirming = s.vpin_with(in.vpin_state);
    const bool smart_confirming = s.smart_with(in.smart_money_state);
    const std::uint8_t amplifiers =
        count({cdm_confirming, amro_confirming, vpin_confirming, smart_confirming, in.flow_horizon_diverging});
    // With three of the five required here, the confidence below can be High without a further
    // test.
    if (amplifiers < 3) return std::nullopt;

    Reasons reasons;
    if (s.is_long()) {
        reasons.add("flow_selling");
        reasons.add("book_absorbing");
        reasons.add("rsi_oversold");
    } else {
        reasons.add("flow_buying");
        reasons.add("book_distributing");
        reasons.add("rsi_overbought");
    }
    reasons.add_if(cdm_confirming, "cdm_confirming");
    reasons.add_if(amro_confirming, s.is_long() ? "amro_oversold" : "amro_overbought");
    reasons.add_if(vpin_confirming, s.is_long() ? "vpin_informed_buying" : "vpin_informed_selling");
    reasons.add_if(smart_confirming, s.is_long() ? "smart_money_buying" : "smart_money_selling");
    reasons.add_if(in.flow_horizon_diverging, "flow_horizon_diverging");
    return Setup{reasons.take(), s.dir, Confidence::High, SetupPattern::ExhaustionReversal, amplifiers};
}

std::optional<Setup> smart_money_divergence(const SetupInputs& in, Side s) {
    if (s.flow_with(in.flow_state)) return std::nullopt;
    if (!s.share_at_least(in.flow_imb_30s, 0.4, 0.6)) return std::nullopt;
    // Momentum has to point along the side: at least 0.3 for a Long, at most −0.3 for a Short.
    if (!s.signed_at_least(in.cdm_momentum, 0.3)) return std::nullopt;
    if (!s.book_with(in.book_state)) return std::nullopt;
    if (!s.rsi_extreme(in.rsi_state)) return std::nullopt;
    // Accepts the Momentum kind too, unlike cdm_confirming, which takes only Divergence and
    // Recovery. A Neutral kind is refused whatever direction it carries.
    if (in.cdm_state.kind == CdmKind::Neutral || in.cdm_state.direction != s.dir) return std::nullopt;
    if (!in.smart_retail_diverging) return std::nullopt;
    if (!s.smart_with(in.smart_money_state)) return std::nullopt;
    // The confirmations named in the text were all required above, so it is fixed and the
    // amplifier count stays 0.
    return Setup{s.is_long() ? "smart_money_buying,diverging,cdm_long,book_long,rsi_oversold"
                             : "smart_money_selling,diverging,cdm_short,book_short,rsi_overbought",
                 s.dir, Confidence::Standard, SetupPattern::SmartMoneyDivergence, 0};
}

std::optional<Setup> sweep_reversal(const SetupInputs& in, Side s) {
    // The negated comparison refuses a NaN confidence; written as "< 0.5" it would let one
    // through.
    if (!in.sweep_present || in.sweep_direction != s.dir || !(in.sweep_confidence >= 0.5)) return std::nullopt;
    if (!s.share_at_least(in.flow_imb_5m, 0.35, 0.65)) return std::nullopt;
    if (s.vpin_against(in.vpin_state)) return std::nullopt;
    // From here on, mostly contrary states are vetoed rather than support demanded: plain
    // smart-money selling, ordinary buying flow or a Balanced book do not stop a Long.
    if (s.smart_strong_against(in.smart_money_state)) return std::nullopt;
    if (s.flow_heavy_with(in.flow_state)) return std::nullopt;
    // The opposite side's book_with covers both grades, so LeanAsk is already enough to stop a
    // Long.
    if (Side{s.opposite()}.book_with(in.book_state)) return std::nullopt;
    if (!s.rsi_extreme(in.rsi_state)) return std::nullopt;
    if (s.amro_against(in.amro_state)) return std::nullopt;
    if (in.cdm_state.is(CdmKind::Divergence, s.opposite())) return std::nullopt;
    return Setup{s.is_long() ? "sweep_active_long,confirmed" : "sweep_active_short,confirmed", s.dir,
                 Confidence::Standard, SetupPattern::SweepReversal, 0};
}

std::optional<Setup> cdm_divergence(const SetupInputs& in, Side s) {
    if (!in.cdm_state.is(CdmKind::Divergence, s.dir) || !s.rsi_extreme(in.rsi_state)) return std::nullopt;
    // Either one suffices: with obi_moving set, a Long can pass on balanced or even buying flow.
    if (!s.flow_against(in.flow_state) && !in.obi_moving) return std::nullopt;
    // Only the size of the z-score is judged here; the sign of the move is left to the
    // cdm_momentum test that follows. NaN is refused.
    if (!(std::abs(in.cdm_momentum_zscore) >= 1.5)) return std::nullopt;
    if (!s.signed_at_least(in.cdm_momentum, 0.0)) return std::nullopt;
    // Only the strong grade vetoes: a Long is stopped by Distributing but not by LeanAsk, while
    // sweep_reversal refuses both.
    if (Side{s.opposite()}.book_strong_with(in.book_state)) return std::nullopt;
    // Tighter than the same test in the other matchers: a 5m value of 0.4 fails a Long here but
    // passes the 0.35 of sweep_reversal.
    if (!s.share_at_least(in.flow_imb_5m, 0.45, 0.55)) return std::nullopt;
    if (!s.signed_at_least(in.vpin_directional, -0.05)) return std::nullopt;
    if (s.smart_against(in.smart_money_state)) return std::nullopt;
    if (s.amro_against(in.amro_state)) return std::nullopt;

    const bool book_confirming = s.book_with(in.book_state);
    const bool amro_confirming = s.amro_extreme(in.amro_state);
    const bool vpin_confirming = s.vpin_with(in.vpin_state);
    const bool smart_confirming = s.smart_with(in.smart_money_state);
    // These grade the setup and do not gate it: 0 to 2 give Medium, 3 or 4 give High.
    const std::uint8_t amplifiers = count({book_confirming, amro_confirming, vpin_confirming, smart_confirming});

    Reasons reasons;
    if (s.is_long()) {
        reasons.add("cdm_divergence_long");
        reasons.add("flow_selling");
        reasons.add("rsi_oversold");
    } else {
        reasons.add("cdm_divergence_short");
        reasons.add("flow_buying");
        reasons.add("rsi_overbought");
    }
    reasons.add_if(book_confirming, "book_confirming");
    reasons.add_if(amro_confirming, s.is_long() ? "amro_oversold" : "amro_overbought");
    reasons.add_if(vpin_confirming, s.is_long() ? "vpin_informed_buying" : "vpin_informed_selling");
    reasons.add_if(smart_confirming, s.is_long() ? "smart_money_buying" : "smart_money_selling");
    return Setup{reasons.take(), s.dir, amplifiers < 3 ? Confidence::Medium : Confidence::High,
                 SetupPattern::CdmDivergenceReversal, amplifiers};
}

}  // namespace

std::optional<Setup> match_setup(const SetupInputs& inputs, TrendFilter trend) {
    using Matcher = std::optional<Setup> (*)(const SetupInputs&, Side);
    // Position is priority, across sides too: an exhaustion Short is found before a sweep Long.
    // Within one pattern the two sides exclude each other through the book state, the sweep
    // direction or the CDM direction, so trying Long first changes no result.
    static constexpr Matcher kPatterns[] = {exhaustion, smart_money_divergence, sweep_reversal, cdm_divergence};
    // Each flag is off only under the opposite trend, so Ranging leaves both on.
    const bool try_long = trend != TrendFilter::StructuralDown;
    const bool try_short = trend != TrendFilter::StructuralUp;
    for (const Matcher match : kPatterns) {
        if (try_long) {
            if (auto setup = match(inputs, Side{Direction::Long})) return setup;
        }
        if (try_short) {
            if (auto setup = match(inputs, Side{Direction::Short})) return setup;
        }
    }
    return std::nullopt;
}

double compute_signal_strength(const SetupInputs& in, Direction direction) {
    if (direction == Direction::Flat) return 0.0;
    const Side s{direction};
    // For example, a Long with HeavySelling (2), LeanBid (1), Oversold (1) and smart money Buying
    // (0.5) scores 4.5 when the CDM state adds nothing.
    double score = 0.0;
    if (s.flow_against(in.flow_state)) {
        // flow_against has already settled the side, so naming both heavy states cannot credit the
        // wrong one. The RSI step below relies on the same thing.
        score += in.flow_state == FlowState::HeavySelling || in.flow_state == FlowState::HeavyBuying ? 2.0 : 1.0;
    }
    if (s.book_strong_with(in.book_state)) {
        score += 2.0;
    } else if (s.book_lean_with(in.book_state)) {
        score += 1.0;
    }
    if (s.rsi_extreme(in.rsi_state)) {
        score += in.rsi_state == RsiState::ExtremeOversold || in.rsi_state == RsiState::ExtremeOverbought ? 1.5 : 1.0;
    }
    // A Momentum kind earns nothing, even when it points this way.
    if (s.cdm_confirming(in.cdm_state)) score += 1.0;
    if (s.smart_with(in.smart_money_state)) score += 0.5;
    return score;
}

}  // namespace kelvane::engine::setups
