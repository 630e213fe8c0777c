/*
 * The first RSI alone decides whether a side counts at all and which state results; the other
 * three can only deepen the count of a side it has already opened, and the score is then taken
 * from the side of the state.
 */
#include "core/engine/setups/classifiers.hpp"

namespace kelvane::engine::setups {

RsiClassification classify_rsi(double a, double b, double c, double d, const config::SetupConfig& config) {
    // The strictest level is tested first, and a value equal to a level falls into the milder
    // grade.
    const std::uint8_t oversold_level = a < config.rsi_extreme_oversold ? 3
                                        : a < config.rsi_oversold       ? 2
                                        : a < config.rsi_oversold_soft  ? 1
                                                                        : 0;
    const std::uint8_t overbought_level = a > config.rsi_extreme_overbought ? 3
                                          : a > config.rsi_overbought       ? 2
                                          : a > config.rsi_overbought_soft  ? 1
                                                                            : 0;
    RsiClassification out;
    if (oversold_level > 0) {
        // Each comparison adds 0 or 1, so the count runs from 1 to 6. If 28 grades as 2 and the
        // soft level is 35, then 33 and 31 add one each and 40 adds none: 4.
        out.oversold_count = static_cast<std::uint8_t>(oversold_level + (b < config.rsi_oversold_soft) +
                                                       (c < config.rsi_oversold_soft) +
                                                       (d < config.rsi_oversold_soft));
    }
    if (overbought_level > 0) {
        out.overbought_count = static_cast<std::uint8_t>(overbought_level + (b > config.rsi_overbought_soft) +
                                                         (c > config.rsi_overbought_soft) +
                                                         (d > config.rsi_overbought_soft));
    }
    // Grades 1 and 2 share the plain state, which begins at the soft level.
    if (a < config.rsi_extreme_oversold) {
        out.state = RsiState::ExtremeOversold;
    } else if (a < config.rsi_oversold_soft) {
        out.state = RsiState::Oversold;
    } else if (a > config.rsi_extreme_overbought) {
        out.state = RsiState::ExtremeOverbought;
    } else if (a > config.rsi_overbought_soft) {
        out.state = RsiState::Overbought;
    }
    switch (out.state) {
        case RsiState::ExtremeOversold:
        case RsiState::Oversold: out.score = out.oversold_count; break;
        case RsiState::Neutral: out.score = 0; break;
        case RsiState::Overbought:
        case RsiState::ExtremeOverbought: out.score = out.overbought_count; break;
    }
    return out;
}

}  // namespace kelvane::engine::setups
