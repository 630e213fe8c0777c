/*
 * Feeds SetupEvaluator hand-made processor outputs and checks the classified inputs, the chosen
 * setup, the trend filter and the memory it allocates. A Market holds one set of outputs; tests
 * change its fields, turn it into SetupReadings with a timestamp, call update and then read the
 * evaluator's accessors. The table tests use a fresh Market and evaluator per row, so nothing
 * carries over. The script and trend tests keep one evaluator across updates with rising
 * timestamps, because latches, remembered values, dwell and cooldown depend on earlier updates.
 */
#include "core/engine/setups/evaluator.hpp"

#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kelvane::engine::setups;
using kelvane::config::SetupConfig;
using kelvane::delta::Direction;
using kelvane::processors::VolRegime;
// gtest's fixture has a member named Setup.
using SetupRecord = kelvane::engine::setups::Setup;

// Timestamps are built as this base plus an offset, so kT0 + 30 * kSec means 30 s after the first
// update.
constexpr std::uint64_t kT0 = 1'760'000'000'000'000;  // µs
constexpr std::uint64_t kSec = 1'000'000;

// The processor outputs one update reads, starting from a quiet market.
struct Market {
    kelvane::processors::ObiOutputs obi;
    kelvane::processors::VwapOutputs vwap;
    kelvane::processors::AmroOutputs amro;  // 50 within 30..70
    kelvane::processors::CdmOutputs cdm;
    kelvane::processors::VpinOutputs vpin;
    kelvane::processors::SweepOutputs sweep;
    kelvane::processors::WalletFlowOutputs wallet;
    // 50 is neutral on every interval, so a row that leaves these alone gets no RSI extreme.
    double rsi_1m = 50.0, rsi_5m = 50.0, rsi_15m = 50.0, rsi_30m = 50.0;
    kelvane::processors::VolatilityOutputs volatility;  // Medium
    kelvane::processors::FlowImbalanceOutputs flow;     // all 0.5
    double price = 100.0;
    double velocity = 0.0;
    double spread = 1.0;

    // The fields are filled by position. The four RSI values are all doubles, as are velocity and
    // spread, so swapping two of them would still compile and only show up as failing rows.
    SetupReadings readings(std::uint64_t now) const {
        return SetupReadings{obi,     vwap,    amro,    cdm,     vpin,       sweep, wallet, rsi_1m,
                             rsi_5m,  rsi_15m, rsi_30m, volatility, flow, price, now,   velocity, spread};
    }

    // The states of the setup patterns, from processor values.
    void flow_selling() { flow.flow_imb_30s = 0.25; }
    // 0.75 is above the 0.72 that still does not latch, so one update of a fresh evaluator is
    // enough to reach Buying; 0.25 is the mirror image for Selling.
    void flow_buying() { flow.flow_imb_30s = 0.75; }
    // 32 is below the soft level of 35 but not below 30, so the setups built on it need no more
    // than a mild extreme. 68 does the same on the overbought side.
    void rsi_oversold() { rsi_1m = 32.0; }
    void rsi_overbought() { rsi_1m = 68.0; }
    // The size of z decides how momentum is read. With z = -1.2 a momentum of 0.5 is a recovery to
    // the long side, while with |z| at 1 or less the same 0.5 is plain momentum and points short.
    void cdm_recovery(Direction d) {  // |z| beyond 1 against a momentum the other way
        cdm.cdm_normalized = d == Direction::Long ? -1.2 : 1.2;
        cdm.cdm_momentum = d == Direction::Long ? 0.5 : -0.5;
    }
    // |z| = 0.8 is at least the 0.5 a divergence needs and stays short of the recovery range
    // beyond 1. Momentum of 0.1 is too small to count by itself, so the divergence flag is what
    // gives the state. A negative z means long.
    void cdm_divergence(Direction d) {
        cdm.cdm_divergence = true;
        cdm.cdm_normalized = d == Direction::Long ? -0.8 : 0.8;
        cdm.cdm_momentum = d == Direction::Long ? 0.1 : -0.1;
        cdm.cdm_momentum_zscore = d == Direction::Long ? 1.6 : -1.6;
        // 0.01 is above the 0.007 at which the book still counts as not moving.
        obi.obi_velocity = 0.01;  // moving book
    }
    // Both flags are needed: clearing either one makes the evaluator see no sweep. Rows that
    // expect a sweep setup also set an RSI extreme on the matching side.
    void sweep_signal(Direction d) {
        sweep.sweep_active = true;
        sweep.sweep_tradeable = true;
        sweep.sweep_direction = d;
        sweep.sweep_confidence = 0.6;
    }
    // The book leans against the flow: for a long, sellers dominate at 0.25 while the book shows
    // 0.35, above the 0.3 edge of accumulating. The values for RSI, AMRO and VPIN also lie just
    // past their edges. All three confirmations are needed, since removing VPIN alone leaves no
    // setup.
    void exhaustion(Direction d) {  // three optional confirmations: CDM, AMRO, VPIN
        const bool up = d == Direction::Long;
        up ? flow_selling() : flow_buying();
        obi.obi_weighted_imbalance = up ? 0.35 : -0.35;
        up ? rsi_oversold() : rsi_overbought();
        amro.amro_value = up ? 25.0 : 75.0;
        cdm_recovery(d);
        vpin.vpin_directional = up ? 0.35 : -0.35;
    }
    // The divergence of 0.5 is past its 0.4 edge and the smart flow of 0.6 past the 0.5 edge of a
    // strong state. The book at 0.2 is merely leaning and flow stays balanced, which keeps the
    // exhaustion pattern from matching and taking precedence.
    void smart_money_divergence(Direction d) {
        const bool up = d == Direction::Long;
        cdm_recovery(d);
        obi.obi_weighted_imbalance = up ? 0.2 : -0.2;
        up ? rsi_oversold() : rsi_overbought();
        wallet.wfi_divergence = up ? 0.5 : -0.5;
        wallet.wfi_smart_flow = up ? 0.6 : -0.6;
    }
    // Flow is left at 0.5 here, yet the expected reasons of the rows using this helper still list
    // flow_selling or flow_buying.
    void cdm_divergence_setup(Direction d) {
        cdm_divergence(d);
        d == Direction::Long ? rsi_oversold() : rsi_overbought();
    }
    // Smoothed long-horizon flow and velocity that start a trend in the same update.
    void trend(TrendFilter t) {
        // Both values have to move, since flow at 0.7 with zero velocity starts no trend. Any
        // argument other than StructuralUp produces the down-trend values, including Ranging.
        flow.flow_imb_1h = t == TrendFilter::StructuralUp ? 0.7 : 0.3;
        velocity = t == TrendFilter::StructuralUp ? 0.5 : -0.5;
    }
};

// Expected setup of a row. The reasons are compared as one whole text, so the order of the
// comma-separated tags matters as much as their presence.
struct Want {
    SetupPattern pattern;
    Direction direction;
    Confidence confidence;
    unsigned amplifiers;
    const char* reasons;
};

// One update of a fresh evaluator per row: processor outputs → pattern, direction, confidence,
// amplifiers and the trend filter.
TEST(SetupEvaluator, PatternsFromProcessorOutputs) {
    struct Case {
        const char* name;
        std::function<void(Market&)> market;
        // nullopt means that no setup may come out, whether because no pattern matched or because
        // a veto or gate dropped it; the expected trend tells a trend veto apart from the rest.
        std::optional<Want> want;
        TrendFilter trend = TrendFilter::Ranging;
    };
    // Rows that test a veto or gate start from a market that yields a setup in another row and
    // change one more thing. An empty result can then be put down to that change and not to an
    // incomplete pattern.
    const Case cases[] = {
        {"quiet market", [](Market&) {}, std::nullopt},
        {"exhaustion long", [](Market& m) { m.exhaustion(Direction::Long); },
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"}},
        {"exhaustion long with two confirmations is no setup",
         [](Market& m) { m.exhaustion(Direction::Long); m.vpin.vpin_directional = 0.0; }, std::nullopt},
        {"exhaustion short", [](Market& m) { m.exhaustion(Direction::Short); },
         Want{SetupPattern::ExhaustionReversal, Direction::Short, Confidence::High, 3,
              "flow_buying,book_distributing,rsi_overbought,cdm_confirming,amro_overbought,vpin_informed_selling"}},
        {"exhaustion long: AMRO required without RSI extreme, not counted",
         [](Market& m) {
             // With RSI back at 50, AMRO at 25 has to supply the required extreme and no longer
             // counts as a confirmation. Smart-money buying takes its place, so CDM, VPIN and
             // smart money still make three. The expected text keeps the rsi_oversold tag although
             // AMRO met the condition.
             m.exhaustion(Direction::Long);
             m.rsi_1m = 50.0;
             // 0.3 is past the 0.2 edge of buying without reaching the strong state beyond 0.5.
             m.wallet.wfi_smart_flow = 0.3;  // buying
         },
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,vpin_informed_buying,smart_money_buying"}},
        {"exhaustion long: neither RSI nor AMRO extreme",
         [](Market& m) { m.exhaustion(Direction::Long); m.rsi_1m = 50.0; m.amro.amro_value = 50.0;
                         // Smart flow stays at 0.3 so that CDM, VPIN and smart money still give
                         // three confirmations, which leaves the missing RSI or AMRO extreme as
                         // the reason for no setup.
                         m.wallet.wfi_smart_flow = 0.3; },
         std::nullopt},
        {"smart-money divergence long", [](Market& m) { m.smart_money_divergence(Direction::Long); },
         Want{SetupPattern::SmartMoneyDivergence, Direction::Long, Confidence::Standard, 0,
              "smart_money_buying,diverging,cdm_long,book_long,rsi_oversold"}},
        {"smart-money divergence short", [](Market& m) { m.smart_money_divergence(Direction::Short); },
         Want{SetupPattern::SmartMoneyDivergence, Direction::Short, Confidence::Standard, 0,
              "smart_money_selling,diverging,cdm_short,book_short,rsi_overbought"}},
        {"sweep long", [](Market& m) { m.sweep_signal(Direction::Long); m.rsi_oversold(); },
         Want{SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"}},
        {"sweep short", [](Market& m) { m.sweep_signal(Direction::Short); m.rsi_overbought(); },
         Want{SetupPattern::SweepReversal, Direction::Short, Confidence::Standard, 0, "sweep_active_short,confirmed"}},
        {"an untradeable sweep is no sweep",
         [](Market& m) { m.sweep_signal(Direction::Long); m.sweep.sweep_tradeable = false; m.rsi_oversold(); },
         std::nullopt},
        {"cdm divergence long", [](Market& m) { m.cdm_divergence_setup(Direction::Long); },
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Medium, 0,
              "cdm_divergence_long,flow_selling,rsi_oversold"}},
        {"cdm divergence long with three confirmations",
         [](Market& m) {
             m.cdm_divergence_setup(Direction::Long);
             // Book, AMRO and VPIN each add one amplifier, and the three together raise the
             // confidence from Medium to High compared with the row above.
             m.obi.obi_weighted_imbalance = 0.2;
             m.amro.amro_value = 25.0;
             m.vpin.vpin_directional = 0.35;
         },
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::High, 3,
              "cdm_divergence_long,flow_selling,rsi_oversold,book_confirming,amro_oversold,vpin_informed_buying"}},
        {"cdm divergence short", [](Market& m) { m.cdm_divergence_setup(Direction::Short); },
         Want{SetupPattern::CdmDivergenceReversal, Direction::Short, Confidence::Medium, 0,
              "cdm_divergence_short,flow_buying,rsi_overbought"}},
        // Precedence between overlapping patterns.
        {"exhaustion wins over a sweep",
         [](Market& m) { m.exhaustion(Direction::Long); m.sweep_signal(Direction::Long); },
         Want{SetupPattern::ExhaustionReversal, Direction::Long, Confidence::High, 3,
              "flow_selling,book_absorbing,rsi_oversold,cdm_confirming,amro_oversold,vpin_informed_buying"}},
        {"smart-money divergence wins over a CDM divergence",
         [](Market& m) {
             m.cdm_divergence_setup(Direction::Long);
             // Momentum of 0.5 would point short by itself. The divergence is classified first
             // because |z| is 0.8, and momentum is looked at when |z| is below 0.5, so the CDM
             // state stays long as this row needs.
             m.cdm.cdm_momentum = 0.5;
             m.obi.obi_weighted_imbalance = 0.2;
             m.wallet.wfi_divergence = 0.5;
             m.wallet.wfi_smart_flow = 0.6;
         },
         Want{SetupPattern::SmartMoneyDivergence, Direction::Long, Confidence::Standard, 0,
              "smart_money_buying,diverging,cdm_long,book_long,rsi_oversold"}},
        {"sweep wins over a CDM divergence",
         [](Market& m) { m.cdm_divergence_setup(Direction::Short); m.sweep_signal(Direction::Short); },
         Want{SetupPattern::SweepReversal, Direction::Short, Confidence::Standard, 0, "sweep_active_short,confirmed"}},
        // Trend filter vetoes.
        {"up trend vetoes a short setup",
         [](Market& m) { m.exhaustion(Direction::Short); m.trend(TrendFilter::StructuralUp); }, std::nullopt,
         TrendFilter::StructuralUp},
        {"up trend keeps a long setup",
         [](Market& m) { m.sweep_signal(Direction::Long); m.rsi_oversold(); m.trend(TrendFilter::StructuralUp); },
         Want{SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"},
         TrendFilter::StructuralUp},
        {"down trend vetoes a long setup",
         [](Market& m) { m.cdm_divergence_setup(Direction::Long); m.trend(TrendFilter::StructuralDown); },
         std::nullopt, TrendFilter::StructuralDown},
        {"down trend keeps a short setup",
         [](Market& m) { m.smart_money_divergence(Direction::Short); m.trend(TrendFilter::StructuralDown); },
         Want{SetupPattern::SmartMoneyDivergence, Direction::Short, Confidence::Standard, 0,
              "smart_money_selling,diverging,cdm_short,book_short,rsi_overbought"},
         TrendFilter::StructuralDown},
        {"flow alone does not start a trend", [](Market& m) { m.flow.flow_imb_1h = 0.7; }, std::nullopt},
        // Spread and volatility gates.
        {"spread 5.0 bps allows a setup",
         [](Market& m) { m.sweep_signal(Direction::Long); m.rsi_oversold(); m.spread = 5.0; },
         Want{SetupPattern::SweepReversal, Direction::Long, Confidence::Standard, 0, "sweep_active_long,confirmed"}},
        {"spread 5.01 bps does not",
         [](Market& m) { m.sweep_signal(Direction::Long); m.rsi_oversold(); m.spread = 5.01; }, std::nullopt},
        {"high volatility drops a sweep setup",
         [](Market& m) { m.sweep_signal(Direction::Long); m.rsi_oversold(); m.volatility.vol_regime = VolRegime::High; },
         std::nullopt},
        {"high volatility drops a smart-money setup",
         [](Market& m) { m.smart_money_divergence(Direction::Short); m.volatility.vol_regime = VolRegime::High; },
         std::nullopt},
        {"high volatility keeps an exhaustion setup",
         [](Market& m) { m.exhaustion(Direction::Short); m.volatility.vol_regime = VolRegime::High; },
         Want{SetupPattern::ExhaustionReversal, Direction::Short, Confidence::High, 3,
              "flow_buying,book_distributing,rsi_overbought,cdm_confirming,amro_overbought,vpin_informed_selling"}},
        {"high volatility keeps a medium CDM setup",
         [](Market& m) { m.cdm_divergence_setup(Direction::Long); m.volatility.vol_regime = VolRegime::High; },
         Want{SetupPattern::CdmDivergenceReversal, Direction::Long, Confidence::Medium, 0,
              "cdm_divergence_long,flow_selling,rsi_oversold"}},
    };
    const SetupConfig config;
    for (const auto& c : cases) {
        // A new Market and evaluator for each row keep latches, the remembered z and the trend of
        // one row from deciding the next.
        Market m;
        c.market(m);
        SetupEvaluator evaluator(config);
        evaluator.update(m.readings(kT0));
        // Checked before the setup so that a veto row fails here if its trend never started,
        // instead of passing because some other condition left the setup empty.
        EXPECT_EQ(evaluator.trend_filter(), c.trend) << c.name;
        EXPECT_EQ(evaluator.updated_at(), kT0) << c.name;
        const auto& got = evaluator.setup();
        // ASSERT leaves the whole test, so later rows do not run after a mismatch. It has to stop
        // here because the code below dereferences both optionals and relies on them being filled
        // or empty together.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name << (got ? ": got " + debug_text(*got) : "");
        // Without a setup the direction must read Flat, and the continue skips the comparisons
        // that would dereference an empty expectation.
        if (!got) {
            EXPECT_EQ(evaluator.direction(), Direction::Flat) << c.name;
            continue;
        }
        EXPECT_EQ(got->pattern, c.want->pattern) << c.name;
        EXPECT_EQ(got->direction, c.want->direction) << c.name;
        EXPECT_EQ(evaluator.direction(), c.want->direction) << c.name;
        EXPECT_EQ(got->confidence, c.want->confidence) << c.name;
        EXPECT_EQ(got->amplifiers, c.want->amplifiers) << c.name;
        EXPECT_EQ(got->reasons, c.want->reasons) << c.name;
    }
}

// One update of a fresh evaluator per row: the values on either side of a classification's edge.
TEST(SetupEvaluator, ClassificationBoundaries) {
    struct Case {
        const char* name;
        std::function<void(Market&)> market;
        // A predicate and not an expected value, because the rows look at different fields of the
        // inputs and some check several at once.
        std::function<bool(const SetupInputs&)> holds;
    };
    // Most edges are strict: a value at the threshold stays in the milder class and the next step
    // beyond leaves it, as with book 0.3 and 0.31. The CDM divergence is the exception, as |z| of
    // exactly 0.5 already counts. Some rows use a negative value under a positive name because the
    // magnitude is what is tested. A flow lean is the distance from 0.5, so 0.35 and 0.65 both
    // lean by 0.15 to opposite sides, while 0.4 leans by just 0.1.
    const Case cases[] = {
        {"book 0.3 is lean bid", [](Market& m) { m.obi.obi_weighted_imbalance = 0.3; },
         [](const SetupInputs& in) { return in.book_state == BookState::LeanBid; }},
        {"book 0.31 is accumulating", [](Market& m) { m.obi.obi_weighted_imbalance = 0.31; },
         [](const SetupInputs& in) { return in.book_state == BookState::Accumulating; }},
        {"book 0.1 is balanced", [](Market& m) { m.obi.obi_weighted_imbalance = 0.1; },
         [](const SetupInputs& in) { return in.book_state == BookState::Balanced; }},
        {"book -0.11 is lean ask", [](Market& m) { m.obi.obi_weighted_imbalance = -0.11; },
         [](const SetupInputs& in) { return in.book_state == BookState::LeanAsk; }},
        {"book -0.31 is distributing", [](Market& m) { m.obi.obi_weighted_imbalance = -0.31; },
         [](const SetupInputs& in) { return in.book_state == BookState::Distributing; }},
        {"vpin 0.3 is neutral", [](Market& m) { m.vpin.vpin_directional = 0.3; },
         [](const SetupInputs& in) { return in.vpin_state == VpinState::Neutral; }},
        {"vpin 0.31 is informed buying", [](Market& m) { m.vpin.vpin_directional = 0.31; },
         [](const SetupInputs& in) { return in.vpin_state == VpinState::InformedBuying; }},
        {"vpin -0.31 is informed selling", [](Market& m) { m.vpin.vpin_directional = -0.31; },
         [](const SetupInputs& in) { return in.vpin_state == VpinState::InformedSelling; }},
        {"amro at its upper band is neutral", [](Market& m) { m.amro.amro_value = 70.0; },
         [](const SetupInputs& in) { return in.amro_state == AmroState::Neutral; }},
        {"amro above its adapted upper band is overbought",
         [](Market& m) { m.amro.amro_upper_thresh = 60.0; m.amro.amro_value = 60.5; },
         [](const SetupInputs& in) { return in.amro_state == AmroState::Overbought; }},
        {"amro below its lower band is oversold", [](Market& m) { m.amro.amro_value = 29.9; },
         [](const SetupInputs& in) { return in.amro_state == AmroState::Oversold; }},
        {"obi velocity 0.007 is not moving", [](Market& m) { m.obi.obi_velocity = -0.007; },
         [](const SetupInputs& in) { return !in.obi_moving; }},
        {"obi velocity 0.0071 is moving", [](Market& m) { m.obi.obi_velocity = -0.0071; },
         [](const SetupInputs& in) { return in.obi_moving; }},
        {"size/count divergence 0.35 is not skewed", [](Market& m) { m.obi.obi_size_count_div = 0.35; },
         [](const SetupInputs& in) { return !in.obi_size_skewed; }},
        {"size/count divergence 0.36 is skewed", [](Market& m) { m.obi.obi_size_count_div = -0.36; },
         [](const SetupInputs& in) { return in.obi_size_skewed; }},
        {"whale rate above 0.1 with smart flow beyond 0.2 is active",
         [](Market& m) { m.wallet.wfi_whale_rate = 0.11; m.wallet.wfi_smart_flow = -0.21; },
         [](const SetupInputs& in) { return in.whale_active; }},
        {"whale rate 0.1 is not",
         [](Market& m) { m.wallet.wfi_whale_rate = 0.1; m.wallet.wfi_smart_flow = 0.5; },
         [](const SetupInputs& in) { return !in.whale_active; }},
        {"whales without smart flow are not",
         [](Market& m) { m.wallet.wfi_whale_rate = 0.5; m.wallet.wfi_smart_flow = 0.2; },
         [](const SetupInputs& in) { return !in.whale_active; }},
        {"smart/retail divergence 0.4 is not diverging", [](Market& m) { m.wallet.wfi_divergence = 0.4; },
         [](const SetupInputs& in) { return !in.smart_retail_diverging; }},
        {"smart/retail divergence -0.41 is diverging", [](Market& m) { m.wallet.wfi_divergence = -0.41; },
         [](const SetupInputs& in) { return in.smart_retail_diverging; }},
        {"horizons leaning apart by 0.15 diverge",
         [](Market& m) { m.flow.flow_imb_30s = 0.35; m.flow.flow_imb_5m = 0.65; },
         [](const SetupInputs& in) { return in.flow_horizon_diverging; }},
        {"a lean of 0.1 does not",
         [](Market& m) { m.flow.flow_imb_30s = 0.4; m.flow.flow_imb_5m = 0.65; },
         [](const SetupInputs& in) { return !in.flow_horizon_diverging; }},
        {"horizons leaning the same way do not",
         [](Market& m) { m.flow.flow_imb_30s = 0.7; m.flow.flow_imb_5m = 0.65; },
         [](const SetupInputs& in) { return !in.flow_horizon_diverging; }},
        {"heavy buying",
         [](Market& m) { m.flow.flow_imb_30s = 0.85; m.flow.flow_imb_1m = 0.80; m.flow.flow_imb_5m = 0.65; },
         [](const SetupInputs& in) { return in.flow_state == FlowState::HeavyBuying; }},
        {"heavy buying needs the 5 min flow above 0.6",
         [](Market& m) { m.flow.flow_imb_30s = 0.85; m.flow.flow_imb_1m = 0.80; m.flow.flow_imb_5m = 0.55; },
         [](const SetupInputs& in) { return in.flow_state == FlowState::Buying; }},
        {"heavy selling",
         [](Market& m) { m.flow.flow_imb_30s = 0.15; m.flow.flow_imb_1m = 0.2; m.flow.flow_imb_5m = 0.35; },
         [](const SetupInputs& in) { return in.flow_state == FlowState::HeavySelling; }},
        {"selling without the 1 min flow below 0.28",
         [](Market& m) { m.flow.flow_imb_30s = 0.15; m.flow.flow_imb_1m = 0.3; m.flow.flow_imb_5m = 0.35; },
         [](const SetupInputs& in) { return in.flow_state == FlowState::Selling; }},
        {"x30 0.72 does not latch", [](Market& m) { m.flow.flow_imb_30s = 0.72; },
         [](const SetupInputs& in) { return in.flow_state == FlowState::Balanced; }},
        {"smart flow 0.21 is buying", [](Market& m) { m.wallet.wfi_smart_flow = 0.21; },
         [](const SetupInputs& in) { return in.smart_money_state == SmartMoneyState::Buying; }},
        {"smart flow 0.5 does not latch", [](Market& m) { m.wallet.wfi_smart_flow = 0.5; },
         [](const SetupInputs& in) { return in.smart_money_state == SmartMoneyState::Buying; }},
        {"smart flow -0.51 is strong selling", [](Market& m) { m.wallet.wfi_smart_flow = -0.51; },
         [](const SetupInputs& in) { return in.smart_money_state == SmartMoneyState::StrongSelling; }},
        {"smart flow -0.2 is neutral", [](Market& m) { m.wallet.wfi_smart_flow = -0.2; },
         [](const SetupInputs& in) { return in.smart_money_state == SmartMoneyState::Neutral; }},
        {"divergence at |z| 0.5 is classified",
         [](Market& m) { m.cdm.cdm_divergence = true; m.cdm.cdm_normalized = 0.5; },
         [](const SetupInputs& in) { return in.cdm_state == CdmState::divergence(Direction::Short); }},
        {"divergence below |z| 0.5 falls through to momentum",
         [](Market& m) { m.cdm.cdm_divergence = true; m.cdm.cdm_normalized = -0.49; m.cdm.cdm_momentum = 0.46; },
         [](const SetupInputs& in) { return in.cdm_state == CdmState::momentum(Direction::Short); }},
        {"momentum 0.45 is neutral", [](Market& m) { m.cdm.cdm_momentum = -0.45; },
         [](const SetupInputs& in) { return in.cdm_state == CdmState::neutral(); }},
        {"momentum -0.46 points long", [](Market& m) { m.cdm.cdm_momentum = -0.46; },
         [](const SetupInputs& in) { return in.cdm_state == CdmState::momentum(Direction::Long); }},
        {"recovery needs |z| beyond 1",
         [](Market& m) { m.cdm.cdm_normalized = 1.0; m.cdm.cdm_momentum = -0.5; },
         [](const SetupInputs& in) { return in.cdm_state == CdmState::momentum(Direction::Long); }},
        {"rsi and its counts",
         [](Market& m) { m.rsi_1m = 28; m.rsi_5m = 33; m.rsi_15m = 40; m.rsi_30m = 31; },
         [](const SetupInputs& in) {
             // 28 gives level 2, and 33 and 31 lie below 35 while 40 does not, so score and
             // oversold count are both 2 + 1 + 1 = 4.
             return in.rsi_state == RsiState::Oversold && in.rsi_score == 4 && in.rsi_oversold_count == 4 &&
                    in.rsi_overbought_count == 0;
         }},
        {"no daily vwap gives no gap", [](Market& m) { m.vwap.vwap_daily = 0.0; },
         [](const SetupInputs& in) { return in.vwap_gap == 0.0; }},
        {"vwap gap is price minus daily vwap", [](Market& m) { m.vwap.vwap_daily = 99.5; },
         [](const SetupInputs& in) { return in.vwap_gap == 0.5; }},
        {"copies", [](Market& m) { m.cdm.cdm_momentum_zscore = -2.5; m.spread = 3.5; m.sweep_signal(Direction::Short); },
         [](const SetupInputs& in) {
             // Exact comparison works here because these values are passed through without
             // arithmetic.
             return in.cdm_momentum_zscore == -2.5 && in.spread_bps == 3.5 && in.sweep_present &&
                    in.sweep_direction == Direction::Short && in.sweep_confidence == 0.6;
         }},
        {"an inactive sweep leaves no direction",
         [](Market& m) { m.sweep_signal(Direction::Short); m.sweep.sweep_active = false; },
         [](const SetupInputs& in) {
             // The processor output still holds Short and 0.6 in this row, so the evaluator itself
             // must reset direction and confidence when the sweep is inactive.
             return !in.sweep_present && in.sweep_direction == Direction::Flat && in.sweep_confidence == 0.0;
         }},
    };
    const SetupConfig config;
    for (const auto& c : cases) {
        Market m;
        c.market(m);
        SetupEvaluator evaluator(config);
        evaluator.update(m.readings(kT0));
        // EXPECT lets the remaining rows run after a failure. The message carries the row name but
        // not the value, so the name has to say what was expected.
        EXPECT_TRUE(c.holds(evaluator.inputs())) << c.name;
    }
}

// Latched and remembered classifications: a script of updates, one second apart.
TEST(SetupEvaluator, HysteresisAndFlipGuard) {
    // One update of a script. The change is applied to the Market left by the previous step, so
    // fields that a step does not mention keep their earlier values.
    struct Step {
        std::function<void(Market&)> market;
        std::function<bool(const SetupEvaluator&)> holds;
        const char* what;
    };
    // The steps depend on their order: each expectation holds for the state that the steps before
    // it have built up.
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    const auto flow = [](const SetupEvaluator& e, FlowState s) { return e.inputs().flow_state == s; };
    const auto smart = [](const SetupEvaluator& e, SmartMoneyState s) { return e.inputs().smart_money_state == s; };
    // Between the latch and release levels the result depends on history: 0.70 stays Buying after
    // 0.75, but is Balanced once 0.67 has released the latch. In the CDM script the jump from -0.9
    // to 0.8 is 1.7 and gets blocked, and the remembered z stays -0.9. The next value, -0.5, is on
    // the same side and replaces it, so the following move to 0.8 is a jump of just 1.3 and
    // passes. The last step jumps 1.8 from 0.8 to -1.0 and passes because it is a divergence.
    const Script scripts[] = {
        {"buy latch",
         {{[](Market& m) { m.flow.flow_imb_30s = 0.75; }, [&](auto& e) { return flow(e, FlowState::Buying); }, "0.75 latches"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.70; }, [&](auto& e) { return flow(e, FlowState::Buying); }, "0.70 holds"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.68; }, [&](auto& e) { return flow(e, FlowState::Buying); }, "0.68 holds"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.67; }, [&](auto& e) { return flow(e, FlowState::Balanced); }, "0.67 releases"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.70; }, [&](auto& e) { return flow(e, FlowState::Balanced); }, "0.70 does not relatch"}}},
        {"sell latch",
         {{[](Market& m) { m.flow.flow_imb_30s = 0.25; }, [&](auto& e) { return flow(e, FlowState::Selling); }, "0.25 latches"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.31; }, [&](auto& e) { return flow(e, FlowState::Selling); }, "0.31 holds"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.75; }, [&](auto& e) { return flow(e, FlowState::Buying); }, "a jump to 0.75 swaps the latches"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.25; }, [&](auto& e) { return flow(e, FlowState::Selling); }, "and back"},
          {[](Market& m) { m.flow.flow_imb_30s = 0.33; }, [&](auto& e) { return flow(e, FlowState::Balanced); }, "0.33 releases"}}},
        {"smart money latch",
         {{[](Market& m) { m.wallet.wfi_smart_flow = 0.6; }, [&](auto& e) { return smart(e, SmartMoneyState::StrongBuying); }, "0.6 latches"},
          {[](Market& m) { m.wallet.wfi_smart_flow = 0.4; }, [&](auto& e) { return smart(e, SmartMoneyState::StrongBuying); }, "0.4 holds"},
          {[](Market& m) { m.wallet.wfi_smart_flow = 0.25; }, [&](auto& e) { return smart(e, SmartMoneyState::Buying); }, "0.25 releases to buying"},
          {[](Market& m) { m.wallet.wfi_smart_flow = -0.6; }, [&](auto& e) { return smart(e, SmartMoneyState::StrongSelling); }, "-0.6 latches selling"},
          {[](Market& m) { m.wallet.wfi_smart_flow = -0.1; }, [&](auto& e) { return smart(e, SmartMoneyState::Neutral); }, "-0.1 releases"}}},
        {"CDM flip guard",
         {{[](Market& m) { m.cdm.cdm_normalized = -0.9; m.cdm.cdm_momentum = 0.5; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::momentum(Direction::Short) && e.last_cdm_z() == -0.9; },
           "-0.9 classified and remembered"},
          {[](Market& m) { m.cdm.cdm_normalized = 0.8; m.cdm.cdm_momentum = 0.5; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::neutral() && e.last_cdm_z() == -0.9; },
           "a jump of 1.7 across zero is neutral and forgotten"},
          {[](Market& m) { m.cdm.cdm_normalized = -0.5; m.cdm.cdm_momentum = 0.5; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::momentum(Direction::Short) && e.last_cdm_z() == -0.5; },
           "-0.5 classified"},
          {[](Market& m) { m.cdm.cdm_normalized = 0.8; m.cdm.cdm_momentum = 0.5; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::momentum(Direction::Short) && e.last_cdm_z() == 0.8; },
           "a jump of 1.3 is classified normally"},
          {[](Market& m) { m.cdm.cdm_normalized = 0.3; m.cdm.cdm_momentum = 0.0; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::neutral() && e.last_cdm_z() == 0.8; },
           "a neutral result without divergence is not remembered"},
          {[](Market& m) { m.cdm.cdm_normalized = -1.0; m.cdm.cdm_divergence = true; },
           [](auto& e) { return e.inputs().cdm_state == CdmState::divergence(Direction::Long) && e.last_cdm_z() == -1.0; },
           "a divergence passes the guard"}}},
    };
    const SetupConfig config;
    for (const auto& script : scripts) {
        // Created once per script and not per step, since the latches and the remembered z must
        // survive from step to step but not reach the next script.
        SetupEvaluator evaluator(config);
        Market m;
        std::uint64_t now = kT0;
        for (const auto& step : script.steps) {
            step.market(m);
            // The readings are built again after each change and carry the new time.
            evaluator.update(m.readings(now));
            EXPECT_TRUE(step.holds(evaluator)) << script.name << ": " << step.what;
            now += kSec;
        }
    }
}

// Trend filter over time. Short smoothing half-lives make the smoothed flow and velocity follow
// their inputs, so each step states the trend inputs directly.
class TrendFilterTest : public ::testing::Test {
protected:
    // A half-life of 1 ms means that a gap of about a second spans some 1000 half-lives, which
    // leaves nothing of the old value. Steps just 1 µs apart get almost no smoothing progress, so
    // such a step must repeat the inputs of the one before it.
    static SetupConfig fast_smoothing() {
        SetupConfig c;
        c.trend_flow_half_life_secs = 0.001;
        c.trend_velocity_half_life_secs = 0.001;
        return c;
    }
    // Runs one update at the given number of seconds after kT0. Other Market fields, such as a
    // sweep set by the test, stay as they are. The cast drops any fraction of a microsecond, so
    // 29.999999 s cannot round up to 30 s. Times must increase for as long as the same evaluator
    // is used.
    void step(double secs, double flow_1h, double velocity, double price = 100.0) {
        m.flow.flow_imb_1h = flow_1h;
        m.velocity = velocity;
        m.price = price;
        evaluator.update(m.readings(kT0 + static_cast<std::uint64_t>(secs * 1e6)));
    }

    // Must be declared before the evaluator, because members are initialized in declaration order
    // and the evaluator is constructed from this one.
    SetupConfig config = fast_smoothing();
    Market m;
    SetupEvaluator evaluator{config};
};

TEST_F(TrendFilterTest, ChangesAtMostOncePerDwell) {
    // The first trend starts at once, so the dwell limits later changes and not the initial one.
    step(0, 0.7, 0.5);
    ASSERT_EQ(evaluator.trend_filter(), TrendFilter::StructuralUp);
    EXPECT_EQ(evaluator.trend_extreme(), 100.0);
    // These inputs call for a down trend, so it is the dwell that keeps the up trend here.
    step(29, 0.3, -0.5);
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralUp) << "29 s after a change";
    step(29.999999, 0.3, -0.5);
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralUp) << "one µs short of 30 s";
    // The dwell ends at exactly 30 s. The flow of 0.3 both ends the up trend and is low enough for
    // the opposite one, so the filter changes sides in one update without passing through Ranging.
    step(30, 0.3, -0.5);
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralDown) << "30 s after: flow below 0.44 turns it down";
    EXPECT_EQ(evaluator.previous_trend(), TrendFilter::StructuralUp);
    EXPECT_EQ(evaluator.trend_changed_at(), kT0 + 30 * kSec);
    // The dwell since the change at 30 s is over, so it is the exit level that holds the trend.
    step(60, 0.5, 0.0);
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralDown) << "0.5 is not above the 0.52 exit";
    // 0.53 is above the 0.52 exit but not above the 0.56 that would turn the trend up, so the
    // result is Ranging.
    step(61, 0.53, 0.0);
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::Ranging);
    EXPECT_EQ(evaluator.trend_extreme(), 0.0) << "left by the flow rule";
}

// Flow and velocity keep favouring the running trend until it ends, so the price's distance from
// its extreme is what can end it. Steps are 30 s apart to keep the dwell from hiding a change.
TEST_F(TrendFilterTest, ReversalFromTheExtremeKeepsIt) {
    step(0, 0.7, 0.5, 100.0);
    step(30, 0.7, 0.5, 101.0);
    EXPECT_EQ(evaluator.trend_extreme(), 101.0);
    // (101.0 - 100.2) / 101.0 is 0.00792, which is not yet enough to end the trend; the 0.00891 of
    // the next step is.
    step(60, 0.7, 0.5, 100.2);  // 79.2 bps below the peak
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralUp);
    step(90, 0.7, 0.5, 100.1);  // 89.1 bps
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::Ranging);
    // An exit through price leaves the extreme in place, unlike the flow exit, which sets it to 0.
    EXPECT_EQ(evaluator.trend_extreme(), 101.0);
    step(120, 0.3, -0.5, 99.0);
    ASSERT_EQ(evaluator.trend_filter(), TrendFilter::StructuralDown);
    // Entering a new trend replaces the old peak with the price of the entry.
    EXPECT_EQ(evaluator.trend_extreme(), 99.0);
    // Moves the trough to 98.0, from which the next step's rise is measured: 0.9 / 98.0 is 91.8
    // bps.
    step(150, 0.3, -0.5, 98.0);
    step(180, 0.3, -0.5, 98.9);  // 91.8 bps above the trough
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::Ranging);
    EXPECT_EQ(evaluator.trend_extreme(), 98.0);
}

TEST_F(TrendFilterTest, ExitToTheOppositeTrend) {
    step(0, 0.3, -0.5);
    ASSERT_EQ(evaluator.trend_filter(), TrendFilter::StructuralDown);
    // Velocity is 0 here: turning straight from one trend to the other takes the flow alone, while
    // a start from Ranging needs velocity too.
    step(30, 0.6, 0.0);  // flow above the 0.52 exit and above 0.56
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::StructuralUp);
    // Velocity by itself ends the up trend, and the flow of 0.5 is too high to turn it down, so
    // the filter lands in Ranging.
    step(60, 0.5, -0.31);  // velocity below the -0.3 exit, flow not below 0.44
    EXPECT_EQ(evaluator.trend_filter(), TrendFilter::Ranging);
}

TEST_F(TrendFilterTest, SetupsThePreviousTrendOpposedWaitOutTheCooldown) {
    step(0, 0.3, -0.5);
    ASSERT_EQ(evaluator.trend_filter(), TrendFilter::StructuralDown);
    // 0.54 lies between the 0.52 exit and the 0.56 turn, which gives Ranging. This change at 30 s
    // starts the cooldown measured below.
    step(30, 0.54, 0.0);
    ASSERT_EQ(evaluator.trend_filter(), TrendFilter::Ranging);

    // Set once on the Market and kept through the following steps, so the same long setup is
    // offered at each of them.
    m.sweep_signal(Direction::Long);
    m.rsi_oversold();
    step(60, 0.54, 0.0);
    EXPECT_FALSE(evaluator.setup()) << "30 s after leaving the down trend a long is held back";
    EXPECT_EQ(evaluator.direction(), Direction::Flat);
    step(89.999999, 0.54, 0.0);
    EXPECT_FALSE(evaluator.setup()) << "one µs short of 60 s";
    // 90 s is 60 s after the change at 30 s, and the cooldown ends at exactly that point.
    step(90, 0.54, 0.0);
    ASSERT_TRUE(evaluator.setup()) << "60 s after it is kept";
    EXPECT_EQ(evaluator.direction(), Direction::Long);

    // Both are replaced: the evaluator to drop the trend history and let time start again at 0,
    // the Market to clear the long signals.
    evaluator = SetupEvaluator(config);
    m = Market{};
    step(0, 0.3, -0.5);
    step(30, 0.54, 0.0);
    m.sweep_signal(Direction::Short);
    m.rsi_overbought();
    // Only 1 s after leaving the down trend, well inside the cooldown, so a setup here shows that
    // the hold applies to the side the previous trend opposed.
    step(31, 0.54, 0.0);
    EXPECT_TRUE(evaluator.setup()) << "a short is not held back by a previous down trend";
}

TEST_F(TrendFilterTest, PriceTrendNeedsAFullHistory) {
    SetupConfig c;  // default smoothing and history length
    SetupEvaluator e(c);
    Market quiet;
    // The ramp divides by n - 1, so the configured history length must be at least 2.
    const std::size_t n = c.price_history_len;
    // 50 bps up over the whole history, flow neutral: no flow/velocity trend.
    for (std::size_t i = 0; i < n; ++i) {
        // Rises in a straight line from 100.0 at the first update to exactly 100.5 at the last,
        // which is why the extreme can be compared with == later.
        quiet.price = 100.0 + 0.5 * static_cast<double>(i) / static_cast<double>(n - 1);
        e.update(quiet.readings(kT0 + i * kSec));
        // Leaves out the last update, the one that fills the history and is expected to start the
        // trend.
        if (i + 1 < n) {
            ASSERT_EQ(e.trend_filter(), TrendFilter::Ranging) << "update " << i;
        }
    }
    EXPECT_EQ(e.trend_filter(), TrendFilter::StructuralUp) << "the update that fills the history";
    EXPECT_EQ(e.prices().count(), n);
    // The extreme begins at the price of the update that started the trend, here the top of the
    // ramp.
    EXPECT_EQ(e.trend_extreme(), 100.5);

    // The same rise with the smoothed flow at 0.45 is not enough.
    SetupEvaluator weak(c);
    Market bearish;
    // 0.45 from the first update on, so the smoothed flow sits there throughout. It is not below
    // 0.44 either.
    bearish.flow.flow_imb_1h = 0.45;
    for (std::size_t i = 0; i < n; ++i) {
        bearish.price = 100.0 + 0.5 * static_cast<double>(i) / static_cast<double>(n - 1);
        weak.update(bearish.readings(kT0 + i * kSec));
    }
    // Checked after the history is full, so the flow and not a short history is what holds the
    // trend back.
    EXPECT_EQ(weak.trend_filter(), TrendFilter::Ranging);
}

TEST(SetupEvaluator, HistoryAllocatedOnceAndUpdatesWithoutSetupDoNotAllocate) {
    const SetupConfig config;
    SetupEvaluator evaluator(config);
    // The full history is reserved on construction, before any price arrives.
    EXPECT_EQ(evaluator.prices().capacity(), config.price_history_len);
    Market m;
    // These three values put flow, book and CDM in non-neutral states without completing a
    // pattern, so the classifiers have work to do but no setup has to be built.
    m.flow.flow_imb_30s = 0.75;
    m.obi.obi_weighted_imbalance = 0.2;
    m.cdm.cdm_momentum = 0.6;
    // One update runs before the count is taken, so anything allocated on first use is left out of
    // the measurement.
    evaluator.update(m.readings(kT0));
    const auto before = kelvane::testing::allocation_count();
    for (std::uint64_t i = 1; i <= 20'000; ++i) {
        // Cycles from 100.00 to 100.99 in steps of 0.01, so the stored prices keep changing.
        m.price = 100.0 + static_cast<double>(i % 100) * 0.01;
        evaluator.update(m.readings(kT0 + i * kSec));
    }
    // Building the readings happens inside the measured loop as well, so that too must not
    // allocate.
    EXPECT_EQ(kelvane::testing::allocation_count() - before, 0u);
    // After 20,001 updates the count still equals the configured length, so the history stops
    // growing once it is full.
    EXPECT_EQ(evaluator.prices().count(), config.price_history_len);
}

}  // namespace
