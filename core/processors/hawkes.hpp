// A self-exciting (Hawkes) model of trade arrivals.
//
// Every trade lifts the arrival intensity by the excitation α, which then decays at rate β back
// to the background rate μ; rates are per microsecond. From the 100th trade on, every 50th trade
// refits μ and α from the mean and the coefficient of variation of the intervals between trades
// (β never changes). Outputs: `hawkes_intensity`, `hawkes_branching` (α/β, clamped to [0, 1]),
// `hawkes_intensity_zscore` (EW z-score, span 500) and `hawkes_cascade` (z-score above 2 with a
// branching ratio above 0.85: trades feeding on trades).
//
//   hawkes.on_trade(trade);  if (hawkes.hawkes_cascade) ...
//
// Constant work per trade, no allocation. Trades with the same or an earlier time than the
// previous one reset the intensity to μ + α and teach the interval statistics nothing.
#pragma once

#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ew_zscore.hpp"

#include <cstdint>

namespace kelvane::processors {

// What the engine copies into its snapshot after each trade.
struct HawkesOutputs {
    double hawkes_intensity = 0.0;
    double hawkes_branching = 0.0;
    double hawkes_intensity_zscore = 0.0;
    bool hawkes_cascade = false;

    friend bool operator==(const HawkesOutputs&, const HawkesOutputs&) = default;
};

class HawkesProcessor {
public:
    static constexpr double kStartBaseline = 1e-7;        // 0.1 trades per second
    static constexpr double kStartExcitation = 2.426018e-07;
    static constexpr double kDecay = 3.46574e-07;         // about ln 2 per 2 seconds
    static constexpr std::uint64_t kRefitFirst = 100;
    static constexpr std::uint64_t kRefitEvery = 50;

    HawkesProcessor();

    void on_trade(const events::ExternalEvent::Trade& trade);

    double baseline() const { return baseline_; }
    double excitation() const { return excitation_; }
    double decay() const { return decay_; }
    double intensity() const { return intensity_; }
    std::uint64_t trade_count() const { return trade_count_; }

    const HawkesOutputs& outputs() const { return outputs_; }

private:
    double baseline_ = kStartBaseline;
    double excitation_ = kStartExcitation;
    double decay_ = kDecay;
    double intensity_ = kStartBaseline;
    std::uint64_t last_trade_time_ = 0;
    std::uint64_t trade_count_ = 0;
    primitives::EwZScore intervals_;
    primitives::EwZScore intensity_z_;
    HawkesOutputs outputs_;
};

static_assert(OnTrade<HawkesProcessor>);

}  // namespace kelvane::processors
