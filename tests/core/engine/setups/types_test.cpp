/*
 * Pins the two written forms of the setup types: text() gives lower-case names with underscores,
 * and debug_text() gives the enumerator spelling. A table covers the enums, CdmState with its
 * direction, and optional values; a second test covers the sweep state, the debug form of a whole
 * setup record and formatting through fmt. The functions are called while the table is being
 * built, and the loop afterwards only compares the stored views.
 */
#include "core/engine/setups/types.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kelvane::engine::setups;
using kelvane::delta::Direction;
// gtest's fixture has a member named Setup.
using SetupRecord = kelvane::engine::setups::Setup;

// The text forms are stored in the database and compared by the page: every one is pinned here.
TEST(SetupTypes, TextAndDebugForms) {
    // The members are views that are read after the table is complete, so text() and debug_text()
    // must return characters that outlive the call. A view into a temporary std::string would
    // dangle by the time the loop runs.
    struct Case {
        std::string_view text;
        std::string_view debug;
        std::string_view want_text;
        std::string_view want_debug;
    };
    // The text form does not identify its type: "neutral" is shared by the smart money, RSI, AMRO,
    // VPIN and CDM states, and "buying" by flow and smart money. A reader of stored values needs
    // to know which field they came from. CdmState joins kind and direction, as in
    // "divergence_long" and "Divergence(Long)", while its neutral state has no direction. An empty
    // optional reads "none" and a filled one reads as its value. The optional rows put the same
    // literal in both debug columns, so they test only the text form.
    const Case cases[] = {
        {text(TrendFilter::Ranging), debug_text(TrendFilter::Ranging), "ranging", "Ranging"},
        {text(TrendFilter::StructuralUp), debug_text(TrendFilter::StructuralUp), "structural_up", "StructuralUp"},
        {text(TrendFilter::StructuralDown), debug_text(TrendFilter::StructuralDown), "structural_down",
         "StructuralDown"},
        {text(SetupPattern::ExhaustionReversal), debug_text(SetupPattern::ExhaustionReversal), "exhaustion_reversal",
         "ExhaustionReversal"},
        {text(SetupPattern::SmartMoneyDivergence), debug_text(SetupPattern::SmartMoneyDivergence),
         "smart_money_divergence", "SmartMoneyDivergence"},
        {text(SetupPattern::BookAbsorption), debug_text(SetupPattern::BookAbsorption), "book_absorption",
         "BookAbsorption"},
        {text(SetupPattern::SweepReversal), debug_text(SetupPattern::SweepReversal), "sweep_reversal",
         "SweepReversal"},
        {text(SetupPattern::CdmDivergenceReversal), debug_text(SetupPattern::CdmDivergenceReversal),
         "cdm_divergence_reversal", "CdmDivergenceReversal"},
        {text(Confidence::Standard), debug_text(Confidence::Standard), "standard", "Standard"},
        {text(Confidence::Medium), debug_text(Confidence::Medium), "medium", "Medium"},
        {text(Confidence::High), debug_text(Confidence::High), "high", "High"},
        {text(FlowState::HeavySelling), debug_text(FlowState::HeavySelling), "heavy_selling", "HeavySelling"},
        {text(FlowState::Selling), debug_text(FlowState::Selling), "selling", "Selling"},
        {text(FlowState::Balanced), debug_text(FlowState::Balanced), "balanced", "Balanced"},
        {text(FlowState::Buying), debug_text(FlowState::Buying), "buying", "Buying"},
        {text(FlowState::HeavyBuying), debug_text(FlowState::HeavyBuying), "heavy_buying", "HeavyBuying"},
        {text(BookState::Accumulating), debug_text(BookState::Accumulating), "accumulating", "Accumulating"},
        {text(BookState::LeanBid), debug_text(BookState::LeanBid), "lean_bid", "LeanBid"},
        {text(BookState::Balanced), debug_text(BookState::Balanced), "balanced", "Balanced"},
        {text(BookState::LeanAsk), debug_text(BookState::LeanAsk), "lean_ask", "LeanAsk"},
        {text(BookState::Distributing), debug_text(BookState::Distributing), "distributing", "Distributing"},
        {text(SmartMoneyState::StrongBuying), debug_text(SmartMoneyState::StrongBuying), "strong_buying",
         "StrongBuying"},
        {text(SmartMoneyState::Buying), debug_text(SmartMoneyState::Buying), "buying", "Buying"},
        {text(SmartMoneyState::Neutral), debug_text(SmartMoneyState::Neutral), "neutral", "Neutral"},
        {text(SmartMoneyState::Selling), debug_text(SmartMoneyState::Selling), "selling", "Selling"},
        {text(SmartMoneyState::StrongSelling), debug_text(SmartMoneyState::StrongSelling), "strong_selling",
         "StrongSelling"},
        {text(RsiState::ExtremeOversold), debug_text(RsiState::ExtremeOversold), "extreme_oversold",
         "ExtremeOversold"},
        {text(RsiState::Oversold), debug_text(RsiState::Oversold), "oversold", "Oversold"},
        {text(RsiState::Neutral), debug_text(RsiState::Neutral), "neutral", "Neutral"},
        {text(RsiState::Overbought), debug_text(RsiState::Overbought), "overbought", "Overbought"},
        {text(RsiState::ExtremeOverbought), debug_text(RsiState::ExtremeOverbought), "extreme_overbought",
         "ExtremeOverbought"},
        {text(AmroState::Overbought), debug_text(AmroState::Overbought), "overbought", "Overbought"},
        {text(AmroState::Neutral), debug_text(AmroState::Neutral), "neutral", "Neutral"},
        {text(AmroState::Oversold), debug_text(AmroState::Oversold), "oversold", "Oversold"},
        {text(VpinState::InformedBuying), debug_text(VpinState::InformedBuying), "informed_buying", "InformedBuying"},
        {text(VpinState::Neutral), debug_text(VpinState::Neutral), "neutral", "Neutral"},
        {text(VpinState::InformedSelling), debug_text(VpinState::InformedSelling), "informed_selling",
         "InformedSelling"},
        {text(CdmState::divergence(Direction::Long)), debug_text(CdmState::divergence(Direction::Long)),
         "divergence_long", "Divergence(Long)"},
        {text(CdmState::recovery(Direction::Short)), debug_text(CdmState::recovery(Direction::Short)),
         "recovery_short", "Recovery(Short)"},
        {text(CdmState::momentum(Direction::Flat)), debug_text(CdmState::momentum(Direction::Flat)), "momentum_flat",
         "Momentum(Flat)"},
        {text(CdmState::neutral()), debug_text(CdmState::neutral()), "neutral", "Neutral"},
        {text(std::optional<SetupPattern>{}), "", "none", ""},
        {text(std::optional<Confidence>{}), "", "none", ""},
        {text(std::optional<Confidence>{Confidence::High}), "", "high", ""},
    };
    // Each check is labelled with the expected value of the other form, which helps to tell apart
    // rows with equal text, such as the several "neutral" ones.
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.want_text) << c.want_debug;
        EXPECT_EQ(c.debug, c.want_debug) << c.want_text;
    }
}

TEST(SetupTypes, SweepStateAndSetupDebugText) {
    // Default inputs have no sweep, and the first check relies on that: it expects "inactive"
    // before any field is set.
    SetupInputs inputs;
    EXPECT_EQ(sweep_state_text(inputs), "inactive");
    inputs.sweep_present = true;
    inputs.sweep_direction = Direction::Short;
    EXPECT_EQ(sweep_state_text(inputs), "active_short");
    // sweep_present stays true from the step above, so only the direction part of the text may
    // change.
    inputs.sweep_direction = Direction::Long;
    EXPECT_EQ(sweep_state_text(inputs), "active_long");

    // Filled by position, in the same order in which the debug text lists the fields: reasons,
    // direction, confidence, pattern, amplifiers.
    const SetupRecord setup{"sweep_active_long,confirmed", Direction::Long, Confidence::Standard,
                      SetupPattern::SweepReversal, 0};
    // The reasons are printed in quotes, while the enums appear bare in their debug form, for
    // example Standard and not "standard".
    EXPECT_EQ(debug_text(setup),
              "Setup { reasons: \"sweep_active_long,confirmed\", direction: Long, confidence: Standard, "
              "pattern: SweepReversal, amplifiers: 0 }");
    // Formatting with {} gives the debug form, so code that needs the stored form has to call
    // text() itself: StructuralUp here, against "structural_up".
    EXPECT_EQ(fmt::format("{} {}", TrendFilter::StructuralUp, CdmState::divergence(Direction::Short)),
              "StructuralUp Divergence(Short)");
}

}  // namespace
