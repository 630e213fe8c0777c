/*
 * Feeds hand-built SetupInputs to match_setup and compute_signal_strength and compares the results
 * with tables. Four builders give inputs for the exhaustion, sweep and CDM divergence patterns,
 * and most rows change a few fields of one of them to land exactly on a limit or just past it. For
 * match_setup a row expects either no setup or a record whose pattern, direction, confidence,
 * amplifier count and reasons must agree; for compute_signal_strength it expects a sum for one
 * direction. Each row builds its own inputs when the loop calls it, so rows share no mutable state
 * and their order does not matter.
 */
#include "core/engine/setups/patterns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using namespace kelvane::engine::setups;
using kelvane::delta::Direction;
// gtest's fixture has a member named Setup.
using SetupRecord = kelvane::engine::setups::Setup;

// Exhaustion Long with exactly three optional confirmations (CDM recovery, AMRO, VPIN).
SetupInputs exhaustion_long() {
    // Selling flow, an accumulating book and an oversold RSI give the first three reasons; the
    // AMRO, CDM and VPIN fields then add one amplifier each. Many rows below count on exactly
    // those three, so a change here shifts their expected amplifiers and reasons.
    SetupInputs in;
    in.flow_state = FlowState::Selling;
    in.book_state = BookState::Accumulating;
    in.rsi_state = RsiState::Oversold;
    in.amro_state = AmroState::Oversold;
    in.cdm_state = CdmState::recovery(Direction::Long);
    in.vpin_state = VpinState::InformedBuying;
    in.vpin_directional = 0.35;
    return in;
}

// Mirror of exhaustion_long, with every state on the opposite side and the sign of
// vpin_directional flipped. The StructuralUp row uses it unchanged and expects nothing, which
// proves something about the trend only while these inputs still form a Short under Ranging.
SetupInputs exhaustion_short() {
    SetupInputs in;
    in.flow_state = FlowState::Buying;
    in.book_state = BookState::Distributing;
    in.rsi_state = RsiState::Overbought;
    in.amro_state = AmroState::Overbought;
    in.cdm_state = CdmState::recovery(Direction::Short);
    in.vpin_state = VpinState::InformedSelling;
    in.vpin_directional = -0.35;
    return in;
}

// One RSI state on the side of d backs the sweep, and 0.6 leaves room above the 0.5 that a row
// below tests as the lowest accepted confidence. Nothing here counts as an amplifier, so matches
// report 0 and Confidence::Standard.
SetupInputs sweep(Direction d) {
    SetupInputs in;
    in.sweep_present = true;
    in.sweep_direction = d;
    in.sweep_confidence = 0.6;
    in.rsi_state = d == Direction::Long ? RsiState::Oversold : RsiState::Overbought;
    return in;
}

// The z-score of 1.6 is just over the tested limit of 1.5, so a row can cross it by changing that
// field alone. obi_moving is set because flow_state keeps its default: with the flag off, the Long
// form is refused unless selling flow is supplied.
SetupInputs cdm_divergence(Direction d) {
    SetupInputs in;
    const bool up = d == Direction::Long;
    in.cdm_state = CdmState::divergence(d);
    in.rsi_state = up ? RsiState::Oversold : RsiState::Overbought;
    in.obi_moving = true;
    in.cdm_momentum_zscore = up ? 1.6 : -1.6;
    in.cdm_momentum = up ? 0.1 : -0.1;
    return in;
}

// Expected fields of a matched setup, filled by position, so the member order must follow the
// initialisers in the table. The reasons string starts with the fixed part of the pattern and then
// has one entry per amplifier: exhaustion has 3 fixed entries, so 5 amplifiers give 8, and CDM
// divergence also has 3, so 2 amplifiers give 5.
struct Want {
    SetupPattern pattern;
    Direction direction;
    Confidence confidence;
    unsigned amplifiers;
    const char* reasons;
};

// Boundaries of the pattern conditions; the evaluator test covers each pattern from processor outputs.
TEST(MatchSetup, ConditionBoundaries) {
    // std::function lets a row name a builder directly or wrap it in a lambda that adjusts a copy.
    // An empty want means that match_setup must return no setup.
    struct Case {
        const char* name;
        std::function<SetupInputs()> inputs;
        TrendFilter trend;
        std::optional<Want> want;
    };
    // Limits are tested in pairs 0.01 apart, and the limit itself is accepted: flow_imb_5m passes
    // at 0.2 and fails at 0.19 for an exhaustion Long, and passes at 0.8 and fails at 0.81 for the
    // Short. When a limit moves, both rows of its pair have to move.
    const Case cases[] = {
        {"exhaustion long", exhaustion_long, TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"}},
        {"exhaustion long: flow_imb_5m 0.2 allowed",
         [] { auto in = exhaustion_long(); in.flow_imb_5m = 0.2; return in; }, TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"}},
        {"exhaustion long: flow_imb_5m 0.19 refused",
         [] { auto in = exhaustion_long(); in.flow_imb_5m = 0.19; return in; }, TrendFilter::Ranging, std::nullopt},
        {"exhaustion long: vpin_directional -0.25 allowed (one confirmation less)",
         [] { auto in = exhaustion_long(); in.vpin_state = VpinState::Neutral; in.vpin_directional = -0.25;
              // Setting VpinState::Neutral drops the VPIN confirmation, and the smart money state
              // puts another in its place: CDM, AMRO and smart money still make 3. The row
              // therefore tests the vpin_directional limit without also changing the number of
              // confirmations.
              in.smart_money_state = SmartMoneyState::Buying; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,smart_money_buying"}},
        {"exhaustion long: vpin_directional -0.26 refused",
         [] { auto in = exhaustion_long(); in.vpin_state = VpinState::Neutral; in.vpin_directional = -0.26;
              // Differs from the row before by 0.01 in vpin_directional and nothing else, so the
              // refusal can come only from that limit.
              in.smart_money_state = SmartMoneyState::Buying; return in; },
         TrendFilter::Ranging, std::nullopt},
        {"exhaustion long: lean bid needs a moving book",
         [] { auto in = exhaustion_long(); in.book_state = BookState::LeanBid; return in; }, TrendFilter::Ranging,
         std::nullopt},
        {"exhaustion long: lean bid with a moving book",
         [] { auto in = exhaustion_long(); in.book_state = BookState::LeanBid; in.obi_moving = true; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"}},
        {"exhaustion long: a short CDM divergence vetoes",
         [] { auto in = exhaustion_long(); in.cdm_state = CdmState::divergence(Direction::Short);
              // Replacing the recovery with a divergence loses the CDM confirmation, so
              // flow_horizon_diverging is added to keep three: AMRO, VPIN and flow horizon.
              // Without it, a refusal could also be put down to having too few confirmations
              // instead of the veto.
              in.flow_horizon_diverging = true; return in; },
         TrendFilter::Ranging, std::nullopt},
        {"exhaustion long: all five confirmations",
         [] { auto in = exhaustion_long(); in.smart_money_state = SmartMoneyState::StrongBuying;
              // These two join the CDM, AMRO and VPIN confirmations of the builder, 3 + 2 = 5.
              // StrongBuying yields the same smart_money_buying reason as plain Buying does in the
              // -0.25 row, so the strength of the state is not visible in the text.
              in.flow_horizon_diverging = true; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 5,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying,"
              "smart_money_buying,flow_horizon_diverging"}},
        {"exhaustion short: flow_imb_5m 0.8 allowed",
         [] { auto in = exhaustion_short(); in.flow_imb_5m = 0.8; return in; }, TrendFilter::Ranging,
         Want{SetupPattern::ExhaustionReversal, Direction::Short, Confidence::High, 3,
              "flow_buying,book_distributing,rsi_overbought,cdm_confirming,amro_overbought,vpin_informed_selling"}},
        {"exhaustion short: flow_imb_5m 0.81 refused",
         [] { auto in = exhaustion_short(); in.flow_imb_5m = 0.81; return in; }, TrendFilter::Ranging, std::nullopt},
        {"sweep long: confidence 0.5 allowed", [] { auto in = sweep(Direction::Long); in.sweep_confidence = 0.5; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"}},
        {"sweep long: confidence 0.49 refused",
         [] { auto in = sweep(Direction::Long); in.sweep_confidence = 0.49; return in; }, TrendFilter::Ranging,
         std::nullopt},
        {"sweep long: strong smart selling vetoes",
         [] { auto in = sweep(Direction::Long); in.smart_money_state = SmartMoneyState::StrongSelling; return in; },
         TrendFilter::Ranging, std::nullopt},
        {"sweep long: plain smart selling does not",
         [] { auto in = sweep(Direction::Long); in.smart_money_state = SmartMoneyState::Selling; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"}},
        {"sweep short: flow_imb_5m 0.65 allowed",
         [] { auto in = sweep(Direction::Short); in.flow_imb_5m = 0.65; return in; }, TrendFilter::Ranging,
         Want{SetupPattern::SweepReversal, Direction::Short, Confidence::Standard, 0, "sweep_active_short,confirmed"}},
        {"sweep short: flow_imb_5m 0.66 refused",
         [] { auto in = sweep(Direction::Short); in.flow_imb_5m = 0.66; return in; }, TrendFilter::Ranging,
         std::nullopt},
        {"cdm long: |zscore| 1.5 allowed",
         [] { auto in = cdm_divergence(Direction::Long); in.cdm_momentum_zscore = -1.5; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Medium, 0,
              "cdm_divergence_long,flow_selling,rsi_oversold"}},
        {"cdm long: |zscore| 1.49 refused",
         [] { auto in = cdm_divergence(Direction::Long); in.cdm_momentum_zscore = 1.49; return in; },
         TrendFilter::Ranging, std::nullopt},
        {"cdm long: without a moving book needs selling flow",
         [] { auto in = cdm_divergence(Direction::Long); in.obi_moving = false; return in; }, TrendFilter::Ranging,
         std::nullopt},
        {"cdm long: selling flow replaces the moving book",
         [] { auto in = cdm_divergence(Direction::Long); in.obi_moving = false; in.flow_state = FlowState::HeavySelling;
              // The row before has the same inputs without this flow state and is refused, so the
              // flow alone makes the difference. The flow_selling reason also appears in rows
              // where only the moving book is set, so it does not tell which of the two conditions
              // held.
              return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Medium, 0,
              "cdm_divergence_long,flow_selling,rsi_oversold"}},
        {"cdm long: two confirmations stay medium",
         [] { auto in = cdm_divergence(Direction::Long); in.book_state = BookState::LeanBid;
              // Book and AMRO lift the amplifiers from 0 to 2, still Medium. LeanBid is reported
              // as book_confirming here but as book_absorbing in the exhaustion pattern, so the
              // wording depends on the pattern as well as the state.
              in.amro_state = AmroState::Oversold; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Medium, 2,
              "cdm_divergence_long,flow_selling,rsi_oversold,book_confirming,amro_oversold"}},
        {"cdm short: four confirmations are high",
         [] { auto in = cdm_divergence(Direction::Short); in.book_state = BookState::Distributing;
              // Book, AMRO, VPIN and smart money make 4 amplifiers, and the confidence rises from
              // Medium to High. The table pins 0 and 2 as Medium and 4 as High for this pattern; a
              // count of 3 is not covered.
              in.amro_state = AmroState::Overbought; in.vpin_state = VpinState::InformedSelling;
              in.vpin_directional = -0.4; in.smart_money_state = SmartMoneyState::StrongSelling; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::CdmDivergenceReversal, Direction::Short, Confidence::High, 4,
              "cdm_divergence_short,flow_buying,rsi_overbought,book_confirming,amro_overbought,"
              "vpin_informed_selling,smart_money_selling"}},
        {"cdm short: vpin_directional 0.05 allowed",
         [] { auto in = cdm_divergence(Direction::Short); in.vpin_directional = 0.05; return in; },
         TrendFilter::Ranging,
         Want{SetupPattern::CdmDivergenceReversal, Direction::Short, Confidence::Medium, 0,
              "cdm_divergence_short,flow_buying,rsi_overbought"}},
        {"cdm short: vpin_directional 0.06 refused",
         [] { auto in = cdm_divergence(Direction::Short); in.vpin_directional = 0.06; return in; },
         TrendFilter::Ranging, std::nullopt},
        {"up trend tries only the long patterns", exhaustion_short, TrendFilter::StructuralUp, std::nullopt},
        {"down trend tries only the short patterns", [] { return sweep(Direction::Long); },
         TrendFilter::StructuralDown, std::nullopt},
        {"down trend keeps a short setup", [] { return sweep(Direction::Short); }, TrendFilter::StructuralDown,
         Want{SetupPattern::SweepReversal, Direction::Short, Confidence::Standard, 0, "sweep_active_short,confirmed"}},
        {"quiet inputs: no setup", [] { return SetupInputs{}; }, TrendFilter::Ranging, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<SetupRecord> got = match_setup(c.inputs(), c.trend);
        // Has to be ASSERT, not EXPECT: the checks below dereference both optionals, and only this
        // equality guarantees that want is filled whenever got is. A mismatch ends the whole test,
        // so later rows are not run; the message includes the unexpected setup if there is one.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name << (got ? ": got " + debug_text(*got) : "");
        // Both sides are empty at this point, so a refused row is complete.
        if (!got) continue;
        EXPECT_EQ(got->pattern, c.want->pattern) << c.name;
        EXPECT_EQ(got->direction, c.want->direction) << c.name;
        EXPECT_EQ(got->confidence, c.want->confidence) << c.name;
        EXPECT_EQ(got->amplifiers, c.want->amplifiers) << c.name;
        // Compares the full string, so the order of the reasons and the commas between them count
        // too.
        EXPECT_EQ(got->reasons, c.want->reasons) << c.name;
    }
}

TEST(SignalStrength, SumsTheSupportingStates) {
    struct Case {
        const char* name;
        std::function<SetupInputs()> inputs;
        Direction direction;
        double want;
    };
    // Used for three directions to show that the score depends on the side asked about: the same
    // states give 7 for Long, and 0 for Short and Flat.
    const auto full_long = [] {
        SetupInputs in;
        in.flow_state = FlowState::HeavySelling;
        in.book_state = BookState::Accumulating;
        in.rsi_state = RsiState::ExtremeOversold;
        in.cdm_state = CdmState::divergence(Direction::Long);
        in.smart_money_state = SmartMoneyState::StrongBuying;
        return in;
    };
    // Only sums are pinned, not the weight of each state, so two weights that shift in opposite
    // directions could still pass. The momentum row leaves all other fields at their defaults, so
    // its 0 also shows that default inputs add nothing for a Long.
    const Case cases[] = {
        {"flat is zero", full_long, Direction::Flat, 0.0},
        {"everything for a long is 7", full_long, Direction::Long, 7.0},
        {"the same state scores nothing for a short", full_long, Direction::Short, 0.0},
        {"plain levels for a long",
         [] { SetupInputs in; in.flow_state = FlowState::Selling; in.book_state = BookState::LeanBid;
              in.rsi_state = RsiState::Oversold; in.cdm_state = CdmState::recovery(Direction::Long);
              in.smart_money_state = SmartMoneyState::Buying; return in; },
         Direction::Long, 4.5},
        {"momentum does not count",
         [] { SetupInputs in; in.cdm_state = CdmState::momentum(Direction::Long); return in; }, Direction::Long, 0.0},
        {"everything for a short is 7",
         [] { SetupInputs in; in.flow_state = FlowState::HeavyBuying; in.book_state = BookState::Distributing;
              // Reaches 7 with a CDM recovery and plain Selling, where the Long case has a
              // divergence and StrongBuying.
              in.rsi_state = RsiState::ExtremeOverbought; in.cdm_state = CdmState::recovery(Direction::Short);
              in.smart_money_state = SmartMoneyState::Selling; return in; },
         Direction::Short, 7.0},
        {"plain levels for a short",
         [] { SetupInputs in; in.flow_state = FlowState::Buying; in.book_state = BookState::LeanAsk;
              // No CDM state is set here, unlike in the plain Long row with its matching recovery;
              // the expected sum is 1.0 lower, 3.5 against 4.5.
              in.rsi_state = RsiState::Overbought; in.smart_money_state = SmartMoneyState::StrongSelling; return in; },
         Direction::Short, 3.5},
    };
    // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so the order in which the parts
    // are added cannot fail a row.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(compute_signal_strength(c.inputs(), c.direction), c.want) << c.name;
}

}  // namespace
