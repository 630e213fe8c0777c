/*
 * Turns the setup enumerations and records into their stored text and their logged debug text.
 * Each plain enumeration has a pair of constexpr tables, and its text and debug_text overloads
 * differ only in the table they hand to pick; the CDM state, a kind with a direction, goes through
 * cdm_form instead. An enumerator's numeric value is its table index, so a table must keep the
 * declaration order of types.hpp. The views returned for enumerations point at string literals and
 * stay valid for the whole run.
 */
#include "core/engine/setups/types.hpp"

#include "core/events/debug_text.hpp"

#include <array>
#include <cstddef>

namespace kelvane::engine::setups {

namespace {

// A value past the end of the table, such as a stray byte cast to the enumeration, gives "?"
// instead of a read outside the array. N comes from the table, so an enumerator appended without a
// name here prints "?" as well.
template <class E, std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? names[i] : std::string_view{"?"};
}

constexpr std::array<std::string_view, 3> kTrendTexts{"ranging", "structural_up", "structural_down"};
constexpr std::array<std::string_view, 3> kTrendNames{"Ranging", "StructuralUp", "StructuralDown"};

// "book_absorption" has to hold index 2 although no matcher produces it: without it SweepReversal,
// value 3, would read the text of the CDM pattern.
constexpr std::array<std::string_view, 5> kPatternTexts{"exhaustion_reversal", "smart_money_divergence",
                                                        "book_absorption", "sweep_reversal",
                                                        "cdm_divergence_reversal"};
constexpr std::array<std::string_view, 5> kPatternNames{"ExhaustionReversal", "SmartMoneyDivergence",
                                                        "BookAbsorption", "SweepReversal", "CdmDivergenceReversal"};

constexpr std::array<std::string_view, 3> kConfidenceTexts{"standard", "medium", "high"};
constexpr std::array<std::string_view, 3> kConfidenceNames{"Standard", "Medium", "High"};

constexpr std::array<std::string_view, 5> kFlowTexts{"heavy_selling", "selling", "balanced", "buying",
                                                     "heavy_buying"};
constexpr std::array<std::string_view, 5> kFlowNames{"HeavySelling", "Selling", "Balanced", "Buying", "HeavyBuying"};

// Starts at the state that favours a Long, whereas the flow tables start at heavy selling.
constexpr std::array<std::string_view, 5> kBookTexts{"accumulating", "lean_bid", "balanced", "lean_ask",
                                                     "distributing"};
constexpr std::array<std::string_view, 5> kBookNames{"Accumulating", "LeanBid", "Balanced", "LeanAsk",
                                                     "Distributing"};

constexpr std::array<std::string_view, 5> kSmartTexts{"strong_buying", "buying", "neutral", "selling",
                                                      "strong_selling"};
constexpr std::array<std::string_view, 5> kSmartNames{"StrongBuying", "Buying", "Neutral", "Selling",
                                                      "StrongSelling"};

constexpr std::array<std::string_view, 5> kRsiTexts{"extreme_oversold", "oversold", "neutral", "overbought",
                                                    "extreme_overbought"};
constexpr std::array<std::string_view, 5> kRsiNames{"ExtremeOversold", "Oversold", "Neutral", "Overbought",
                                                    "ExtremeOverbought"};

// Overbought comes first here, while the RSI tables start at the oversold end.
constexpr std::array<std::string_view, 3> kAmroTexts{"overbought", "neutral", "oversold"};
constexpr std::array<std::string_view, 3> kAmroNames{"Overbought", "Neutral", "Oversold"};

constexpr std::array<std::string_view, 3> kVpinTexts{"informed_buying", "neutral", "informed_selling"};
constexpr std::array<std::string_view, 3> kVpinNames{"InformedBuying", "Neutral", "InformedSelling"};

// [kind][direction] for the three directed kinds.
constexpr std::array<std::array<std::string_view, 3>, 3> kCdmTexts{{
    {"divergence_long", "divergence_short", "divergence_flat"},
    {"recovery_long", "recovery_short", "recovery_flat"},
    {"momentum_long", "momentum_short", "momentum_flat"},
}};
// Rows follow CdmKind without Neutral, whose value 3 has no row. Columns rely on Direction
// counting Long, Short, Flat from 0. Both CDM tables must share this layout.
constexpr std::array<std::array<std::string_view, 3>, 3> kCdmNames{{
    {"Divergence(Long)", "Divergence(Short)", "Divergence(Flat)"},
    {"Recovery(Long)", "Recovery(Short)", "Recovery(Flat)"},
    {"Momentum(Long)", "Momentum(Short)", "Momentum(Flat)"},
}};

std::string_view cdm_form(const std::array<std::array<std::string_view, 3>, 3>& table, CdmState v,
                          std::string_view neutral) {
    const auto k = static_cast<std::size_t>(v.kind);
    const auto d = static_cast<std::size_t>(v.direction);
    // Neutral, kind 3, leaves through the first test whatever its direction. A kind or direction
    // out of range also gets the neutral text, not the "?" of pick.
    if (k >= table.size() || d >= 3) return neutral;
    return table[k][d];
}

}  // namespace

std::string_view text(TrendFilter v) { return pick(kTrendTexts, v); }
std::string_view text(SetupPattern v) { return pick(kPatternTexts, v); }
std::string_view text(Confidence v) { return pick(kConfidenceTexts, v); }
std::string_view text(FlowState v) { return pick(kFlowTexts, v); }
std::string_view text(BookState v) { return pick(kBookTexts, v); }
std::string_view text(SmartMoneyState v) { return pick(kSmartTexts, v); }
std::string_view text(RsiState v) { return pick(kRsiTexts, v); }
std::string_view text(AmroState v) { return pick(kAmroTexts, v); }
std::string_view text(VpinState v) { return pick(kVpinTexts, v); }
std::string_view text(CdmState v) { return cdm_form(kCdmTexts, v, "neutral"); }
// The dereferenced value selects the plain SetupPattern overload, so this does not call itself.
std::string_view text(std::optional<SetupPattern> v) { return v ? text(*v) : std::string_view{"none"}; }
std::string_view text(std::optional<Confidence> v) { return v ? text(*v) : std::string_view{"none"}; }

std::string_view debug_text(TrendFilter v) { return pick(kTrendNames, v); }
std::string_view debug_text(SetupPattern v) { return pick(kPatternNames, v); }
std::string_view debug_text(Confidence v) { return pick(kConfidenceNames, v); }
std::string_view debug_text(FlowState v) { return pick(kFlowNames, v); }
std::string_view debug_text(BookState v) { return pick(kBookNames, v); }
std::string_view debug_text(SmartMoneyState v) { return pick(kSmartNames, v); }
std::string_view debug_text(RsiState v) { return pick(kRsiNames, v); }
std::string_view debug_text(AmroState v) { return pick(kAmroNames, v); }
std::string_view debug_text(VpinState v) { return pick(kVpinNames, v); }
std::string_view debug_text(CdmState v) { return cdm_form(kCdmNames, v, "Neutral"); }

std::string_view sweep_state_text(const SetupInputs& inputs) {
    // Tested first, so the direction has no effect while no sweep is present.
    if (!inputs.sweep_present) return "inactive";
    switch (inputs.sweep_direction) {
        case Direction::Long: return "active_long";
        case Direction::Short: return "active_short";
        case Direction::Flat: return "active_flat";
    }
    // Reached only when the direction holds no named enumerator. The switch has no default label,
    // so compilers can warn when a Direction is added without a case.
    return "active_flat";
}

// Here amplifiers is widened to unsigned because a uint8_t is normally a character type, which
// output code may print as a character instead of a number.
void append_debug_text(std::string& out, const Setup& setup) {
    events::DebugRecord(out, "Setup")
        .field_text("reasons", setup.reasons)
        .field_raw("direction", delta::debug_text(setup.direction))
        .field_raw("confidence", debug_text(setup.confidence))
        .field_raw("pattern", debug_text(setup.pattern))
        .field("amplifiers", static_cast<unsigned>(setup.amplifiers))
        .finish();
}

// The fmt formatter and the stream operator for Setup both come through here and build a new
// string on each call; append_debug_text writes to the caller's.
std::string debug_text(const Setup& setup) {
    std::string out;
    append_debug_text(out, setup);
    return out;
}

}  // namespace kelvane::engine::setups
