// The vocabulary of the setup evaluation: the discrete states the evaluator classifies the
// processor outputs into, the structural trend filter, the named setups and their confidence, and
// the two records built on every evaluation (`SetupInputs`, `Setup`).
//
// Every enumeration has two forms. Its text form ("structural_up", "exhaustion_reversal",
// "heavy_selling", "divergence_long") is what the snapshot, the stored `signal` rows and the page
// hold; its debug form (the variant name: "StructuralUp", "ExhaustionReversal") is what log fields
// print, and fmt's "{}" gives it too. Both are fixed: stored rows are compared against them.
//
//   text(SetupPattern::SweepReversal)          // "sweep_reversal"
//   text(std::optional<SetupPattern>{})        // "none" (no setup)
//   text(CdmState::divergence(Direction::Long)) // "divergence_long"
#pragma once

#include "core/delta/direction.hpp"
#include "core/processors/volatility.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvane::engine::setups {

using delta::Direction;

enum class TrendFilter : std::uint8_t { Ranging, StructuralUp, StructuralDown };

enum class SetupPattern : std::uint8_t {
    ExhaustionReversal,
    SmartMoneyDivergence,
    BookAbsorption,  // part of the vocabulary; never recognised
    SweepReversal,
    CdmDivergenceReversal,
};

enum class Confidence : std::uint8_t { Standard, Medium, High };

enum class FlowState : std::uint8_t { HeavySelling, Selling, Balanced, Buying, HeavyBuying };

enum class BookState : std::uint8_t { Accumulating, LeanBid, Balanced, LeanAsk, Distributing };

enum class SmartMoneyState : std::uint8_t { StrongBuying, Buying, Neutral, Selling, StrongSelling };

enum class RsiState : std::uint8_t { ExtremeOversold, Oversold, Neutral, Overbought, ExtremeOverbought };

enum class AmroState : std::uint8_t { Overbought, Neutral, Oversold };

enum class VpinState : std::uint8_t { InformedBuying, Neutral, InformedSelling };

enum class CdmKind : std::uint8_t { Divergence, Recovery, Momentum, Neutral };

// The cumulative-delta state: a kind and, for every kind but `Neutral`, the direction it points to.
struct CdmState {
    CdmKind kind = CdmKind::Neutral;
    Direction direction = Direction::Flat;

    static constexpr CdmState divergence(Direction d) { return {CdmKind::Divergence, d}; }
    static constexpr CdmState recovery(Direction d) { return {CdmKind::Recovery, d}; }
    static constexpr CdmState momentum(Direction d) { return {CdmKind::Momentum, d}; }
    static constexpr CdmState neutral() { return {}; }

    constexpr bool is(CdmKind k, Direction d) const { return kind == k && direction == d; }

    friend constexpr bool operator==(const CdmState&, const CdmState&) = default;
};

// Text forms (stored, shown).
std::string_view text(TrendFilter v);
std::string_view text(SetupPattern v);
std::string_view text(Confidence v);
std::string_view text(FlowState v);
std::string_view text(BookState v);
std::string_view text(SmartMoneyState v);
std::string_view text(RsiState v);
std::string_view text(AmroState v);
std::string_view text(VpinState v);
std::string_view text(CdmState v);
// "none" without a setup.
std::string_view text(std::optional<SetupPattern> v);
std::string_view text(std::optional<Confidence> v);

// Debug forms (logged): the variant names; `CdmState` prints as "Divergence(Long)" or "Neutral".
std::string_view debug_text(TrendFilter v);
std::string_view debug_text(SetupPattern v);
std::string_view debug_text(Confidence v);
std::string_view debug_text(FlowState v);
std::string_view debug_text(BookState v);
std::string_view debug_text(SmartMoneyState v);
std::string_view debug_text(RsiState v);
std::string_view debug_text(AmroState v);
std::string_view debug_text(VpinState v);
std::string_view debug_text(CdmState v);

// What the evaluator read and classified on its last update; `match_setup`,
// `compute_signal_strength` and the snapshot read it. The defaults are the neutral values the
// snapshot shows before the first evaluation.
struct SetupInputs {
    // A tradeable, active, directed sweep (else absent, Flat, 0).
    bool sweep_present = false;
    Direction sweep_direction = Direction::Flat;
    double sweep_confidence = 0.0;

    double cdm_momentum = 0.0;
    double vpin_directional = 0.0;
    double flow_imb_5m = 0.5;
    double flow_imb_30s = 0.5;

    double spread_bps = 0.0;
    double vwap_gap = 0.0;  // last trade price − daily VWAP; 0 while there is no daily VWAP
    double cdm_momentum_zscore = 0.0;

    AmroState amro_state = AmroState::Neutral;
    bool amro_divergence = false;

    CdmState cdm_state;

    RsiState rsi_state = RsiState::Neutral;
    std::uint8_t rsi_score = 0;
    std::uint8_t rsi_oversold_count = 0;
    std::uint8_t rsi_overbought_count = 0;

    bool obi_moving = false;
    bool obi_size_skewed = false;
    bool whale_active = false;
    bool smart_retail_diverging = false;
    bool flow_horizon_diverging = false;

    VpinState vpin_state = VpinState::Neutral;
    processors::VolRegime vol_regime = processors::VolRegime::Low;
    FlowState flow_state = FlowState::Balanced;
    SmartMoneyState smart_money_state = SmartMoneyState::Neutral;
    BookState book_state = BookState::Balanced;

    friend bool operator==(const SetupInputs&, const SetupInputs&) = default;
};

// The stored sweep column: "active_long", "active_short", "active_flat" by the sweep's direction
// while a sweep is present, else "inactive".
std::string_view sweep_state_text(const SetupInputs& inputs);

// A recognised setup. `reasons` are its confirmations joined by ","; `amplifiers` counts the
// optional ones (0 for the patterns with a fixed reason text).
struct Setup {
    std::string reasons;
    Direction direction = Direction::Long;
    Confidence confidence = Confidence::Standard;
    SetupPattern pattern = SetupPattern::ExhaustionReversal;
    std::uint8_t amplifiers = 0;

    friend bool operator==(const Setup&, const Setup&) = default;
};

// Setup { reasons: "…", direction: Long, confidence: High, pattern: ExhaustionReversal, amplifiers: 3 }
void append_debug_text(std::string& out, const Setup& setup);
std::string debug_text(const Setup& setup);

inline std::ostream& operator<<(std::ostream& os, TrendFilter v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, SetupPattern v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, Confidence v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, FlowState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, BookState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, SmartMoneyState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, RsiState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, AmroState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, VpinState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, CdmState v) { return os << debug_text(v); }
inline std::ostream& operator<<(std::ostream& os, const Setup& v) { return os << debug_text(v); }

}  // namespace kelvane::engine::setups

// Log fields print the debug forms.
#define KELVANE_SETUPS_DEBUG_FORMATTER(Type)                                                   \
    template <>                                                                                \
    struct fmt::formatter<kelvane::engine::setups::Type> : fmt::formatter<std::string_view> { \
        template <class Ctx>                                                                   \
        auto format(const kelvane::engine::setups::Type& value, Ctx& ctx) const {              \
            return fmt::formatter<std::string_view>::format(                                   \
                kelvane::engine::setups::debug_text(value), ctx);                              \
        }                                                                                      \
    };
KELVANE_SETUPS_DEBUG_FORMATTER(TrendFilter)
KELVANE_SETUPS_DEBUG_FORMATTER(SetupPattern)
KELVANE_SETUPS_DEBUG_FORMATTER(Confidence)
KELVANE_SETUPS_DEBUG_FORMATTER(FlowState)
KELVANE_SETUPS_DEBUG_FORMATTER(BookState)
KELVANE_SETUPS_DEBUG_FORMATTER(SmartMoneyState)
KELVANE_SETUPS_DEBUG_FORMATTER(RsiState)
KELVANE_SETUPS_DEBUG_FORMATTER(AmroState)
KELVANE_SETUPS_DEBUG_FORMATTER(VpinState)
KELVANE_SETUPS_DEBUG_FORMATTER(CdmState)
#undef KELVANE_SETUPS_DEBUG_FORMATTER

template <>
struct fmt::formatter<kelvane::engine::setups::Setup> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const kelvane::engine::setups::Setup& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kelvane::engine::setups::debug_text(value), ctx);
    }
};
