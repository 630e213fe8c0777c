/*
 * Table-driven test of classify_rsi under the default SetupConfig. Each row gives four RSI values
 * and the state, score and counts expected from them. The first value alone picks the state and a
 * level from 1 to 3. When that state is not neutral, each of the other three values beyond the
 * soft level on the same side adds one.
 */
#include "core/engine/setups/classifiers.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::config::SetupConfig;
using kelvane::engine::setups::classify_rsi;
using kelvane::engine::setups::RsiClassification;
using kelvane::engine::setups::RsiState;

TEST(ClassifyRsi, StateScoreAndCounts) {
    struct Case {
        const char* name;
        double a, b, c, d;
        RsiClassification want;
    };
    // In the first row 28 is below 30 and gives 2, then 33 and 31 are below 35 while 40 is not, so
    // the score is 2 + 1 + 1 = 4.
    const Case cases[] = {
        {"oversold: level 2 and two higher intervals", 28, 33, 40, 31, {RsiState::Oversold, 4, 4, 0}},
        {"overbought: level 2 and one higher interval", 72, 66, 50, 60, {RsiState::Overbought, 3, 0, 3}},
        {"neutral", 50, 20, 80, 50, {RsiState::Neutral, 0, 0, 0}},
        {"extreme oversold, all intervals agree", 20, 10, 10, 10, {RsiState::ExtremeOversold, 6, 6, 0}},
        {"extreme overbought, none agree", 80, 50, 50, 50, {RsiState::ExtremeOverbought, 3, 0, 3}},
        {"25 is not extreme oversold", 25, 50, 50, 50, {RsiState::Oversold, 2, 2, 0}},
        {"30 is only the soft level", 30, 50, 50, 50, {RsiState::Oversold, 1, 1, 0}},
        {"35 is neutral", 35, 10, 10, 10, {RsiState::Neutral, 0, 0, 0}},
        {"soft oversold counts intervals below 35 only", 34, 35, 34.9, 36, {RsiState::Oversold, 2, 2, 0}},
        {"65 is neutral", 65, 90, 90, 90, {RsiState::Neutral, 0, 0, 0}},
        {"65.1 is overbought", 65.1, 65, 65.5, 90, {RsiState::Overbought, 3, 0, 3}},
        {"70 is soft overbought", 70, 50, 50, 50, {RsiState::Overbought, 1, 0, 1}},
        {"75 is not extreme", 75, 50, 50, 50, {RsiState::Overbought, 2, 0, 2}},
        {"75.5 is extreme", 75.5, 50, 50, 50, {RsiState::ExtremeOverbought, 3, 0, 3}},
    };
    // The rows assume the default thresholds, so changing a default means revisiting them.
    const SetupConfig config;
    for (const auto& c : cases) {
        const auto got = classify_rsi(c.a, c.b, c.c, c.d, config);
        EXPECT_EQ(got.state, c.want.state) << c.name;
        EXPECT_EQ(got.score, c.want.score) << c.name;
        EXPECT_EQ(got.oversold_count, c.want.oversold_count) << c.name;
        EXPECT_EQ(got.overbought_count, c.want.overbought_count) << c.name;
    }
}

}  // namespace
