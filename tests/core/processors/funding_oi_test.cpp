#include "core/processors/funding_oi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kelvane::events::ExternalEvent;
using kelvane::processors::FundingOiChanges;
using kelvane::processors::FundingOiProcessor;
using kelvane::processors::LeverageRegime;
using kelvane::processors::OiRegime;

constexpr std::uint64_t kStart = 1'700'000'000'000'000;  // µs
constexpr std::uint64_t kSecond = 1'000'000;

ExternalEvent::AssetContext context(std::uint64_t t, double open_interest, double funding) {
    return {.timestamp = t, .open_interest = open_interest, .funding = funding};
}

TEST(FundingOiProcessor, FirstContextReportsNothing) {
    FundingOiProcessor f;
    EXPECT_EQ(f.on_context(context(kStart, 1000.0, 0.0001)), (FundingOiChanges{}));
    const auto& o = f.outputs();
    EXPECT_EQ(o.funding_rate, 0.0001);
    EXPECT_EQ(o.funding_zscore, 0.0);
    EXPECT_EQ(o.funding_oi_delta, 1000.0);  // against the starting 0
    EXPECT_EQ(o.funding_change, 0.0);
    EXPECT_EQ(o.funding_curvature, 0.0);
    EXPECT_EQ(o.funding_oi_regime, OiRegime::Neutral);
    // One sample ranks 0.5: neither under- nor overleveraged.
    EXPECT_EQ(o.funding_leverage_regime, LeverageRegime::Neutral);
}

// The change over four contexts and its curvature, through a change of the funding's sign.
TEST(FundingOiProcessor, ChangeAndCurvatureAcrossASignChange) {
    const double funding[] = {0.0001, 0.00005, 0.0, -0.00005, -0.0001, -0.00012, 0.00003};
    struct Expect {
        double change, curvature;
    };
    const Expect expect[] = {
        {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0},
        {-0.0002, -0.0002},                            // -0.0001 - 0.0001
        {-0.00017, -0.00017 + 0.0002},                 // -0.00012 - 0.00005
        {0.00003, 0.00003 + 0.00017},                  // 0.00003 - 0
    };
    FundingOiProcessor f;
    for (std::size_t i = 0; i < std::size(funding); ++i) {
        f.on_context(context(kStart + i * kSecond, 1000.0, funding[i]));
        EXPECT_EQ(f.outputs().funding_rate, funding[i]) << i;
        EXPECT_NEAR(f.outputs().funding_change, expect[i].change, 1e-15) << i;
        EXPECT_NEAR(f.outputs().funding_curvature, expect[i].curvature, 1e-15) << i;
    }
}

// Price moves over the reference price against open-interest moves beyond 0.1 % of its level.
TEST(FundingOiProcessor, OpenInterestRegimes) {
    struct Case {
        std::string name;
        double price;          // latest trade price at the second context (reference 100)
        double open_interest;  // at the second context (1000 at the first)
        OiRegime regime;
    };
    const Case cases[] = {
        {"price up, open interest up", 100.2, 1002.0, OiRegime::NewLongs},
        {"price up, open interest down", 100.2, 998.0, OiRegime::ShortCovering},
        {"price down, open interest up", 99.8, 1002.0, OiRegime::NewShorts},
        {"price down, open interest down", 99.8, 998.0, OiRegime::LongCapitulation},
        {"small price move, open interest up", 100.05, 1002.0, OiRegime::Neutral},
        {"small price move, open interest down", 99.95, 998.0, OiRegime::Neutral},
        {"price up, small open-interest move", 100.2, 1000.5, OiRegime::Neutral},
        {"price down, small open-interest move", 99.8, 999.5, OiRegime::Neutral},
    };
    for (const auto& c : cases) {
        FundingOiProcessor f;
        f.record_price(100.0);
        f.on_context(context(kStart, 1000.0, 0.0001));
        f.record_price(c.price);
        const FundingOiChanges changes = f.on_context(context(kStart + kSecond, c.open_interest, 0.0001));
        EXPECT_EQ(f.outputs().funding_oi_regime, c.regime) << c.name;
        EXPECT_EQ(changes.oi_regime_changed, c.regime != OiRegime::Neutral) << c.name;
        EXPECT_NEAR(f.outputs().funding_oi_delta, c.open_interest - 1000.0, 1e-9) << c.name;
    }
}

// The price reference is renewed at the first context more than 299,999,999 µs after it was set;
// the move is measured before the renewal.
TEST(FundingOiProcessor, PriceReferenceRenewsAfterFiveMinutes) {
    struct Step {
        std::uint64_t t;
        double price, open_interest;
        OiRegime regime;
    };
    const Step steps[] = {
        {kStart, 100.0, 1000.0, OiRegime::Neutral},                         // reference 100
        {kStart + 299'999'999, 101.0, 1010.0, OiRegime::NewLongs},          // +1 %, not renewed
        {kStart + 300'000'000, 101.0, 1020.0, OiRegime::NewLongs},          // +1 %, renewed to 101
        {kStart + 300'000'001, 101.0, 1030.0, OiRegime::Neutral},           // 0 % over 101
        {kStart + 600'000'000, 100.0, 1020.0, OiRegime::LongCapitulation},  // -1 % over 101
    };
    FundingOiProcessor f;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        f.record_price(steps[i].price);
        f.on_context(context(steps[i].t, steps[i].open_interest, 0.0001));
        EXPECT_EQ(f.outputs().funding_oi_regime, steps[i].regime) << "step " << i;
    }
}

// Trade prices that are not positive numbers are ignored: the move is still measured from 100 to
// 100.2 below.
TEST(FundingOiProcessor, UnusablePricesIgnored) {
    const double bad[] = {0.0, -100.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (const double price : bad) {
        FundingOiProcessor f;
        f.record_price(100.0);
        f.record_price(price);
        f.on_context(context(kStart, 1000.0, 0.0001));
        f.record_price(100.2);
        f.record_price(price);
        f.on_context(context(kStart + kSecond, 1002.0, 0.0001));
        EXPECT_EQ(f.outputs().funding_oi_regime, OiRegime::NewLongs) << price;
    }
}

// Leverage: a funding spike (|z| > 2) with the open interest at the top of its range is
// overleveraged; calm funding with the open interest low in its range underleveraged.
TEST(FundingOiProcessor, LeverageRegimes) {
    FundingOiProcessor f;
    std::uint64_t t = kStart;
    const auto step = [&](double open_interest, double funding) {
        t += kSecond;
        return f.on_context(context(t, open_interest, funding));
    };
    step(1000.0, 0.0001);
    // Falling open interest, constant funding (z 0): below the median from the second context on.
    FundingOiChanges c = step(999.0, 0.0001);
    EXPECT_EQ(f.outputs().funding_leverage_regime, LeverageRegime::Underleveraged);
    EXPECT_EQ(c, (FundingOiChanges{.leverage_regime_changed = true}));
    for (int i = 0; i < 5; ++i) c = step(998.0 - i, 0.0001);
    EXPECT_EQ(f.outputs().funding_leverage_regime, LeverageRegime::Underleveraged);
    EXPECT_EQ(c, (FundingOiChanges{}));

    // A new high of the open interest with a funding spike: z = sqrt(99/2), about 7.
    c = step(1010.0, 0.0005);
    EXPECT_NEAR(f.outputs().funding_zscore, std::sqrt(99.0 / 2.0), 1e-9);
    EXPECT_EQ(f.outputs().funding_leverage_regime, LeverageRegime::Overleveraged);
    EXPECT_EQ(c, (FundingOiChanges{.leverage_regime_changed = true, .extreme_funding_changed = true}));

    // A negative spike is as extreme.
    FundingOiProcessor g;
    for (int i = 0; i < 6; ++i) g.on_context(context(kStart + i * kSecond, 1000.0 + i, -0.0001));
    g.on_context(context(kStart + 10 * kSecond, 1020.0, -0.0009));
    EXPECT_LT(g.outputs().funding_zscore, -2.0);
    EXPECT_EQ(g.outputs().funding_leverage_regime, LeverageRegime::Overleveraged);

    // Extreme funding with the open interest below the top quarter is neutral.
    FundingOiProcessor h;
    for (int i = 0; i < 6; ++i) h.on_context(context(kStart + i * kSecond, 1000.0 + i, 0.0001));
    h.on_context(context(kStart + 10 * kSecond, 1000.0, 0.0009));
    EXPECT_GT(h.outputs().funding_zscore, 2.0);
    EXPECT_EQ(h.outputs().funding_leverage_regime, LeverageRegime::Neutral);
}

TEST(FundingOiProcessor, RegimeTexts) {
    struct Case {
        OiRegime regime;
        std::string text, debug;
    };
    const Case cases[] = {
        {OiRegime::NewLongs, "new_longs", "NewLongs"},
        {OiRegime::ShortCovering, "short_covering", "ShortCovering"},
        {OiRegime::NewShorts, "new_shorts", "NewShorts"},
        {OiRegime::LongCapitulation, "long_capitulation", "LongCapitulation"},
        {OiRegime::Neutral, "neutral", "Neutral"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.regime), c.text);
        std::ostringstream os;
        os << c.regime;
        EXPECT_EQ(os.str(), c.debug);
    }
    EXPECT_EQ(text(LeverageRegime::Overleveraged), "overleveraged");
    EXPECT_EQ(text(LeverageRegime::Neutral), "neutral");
    EXPECT_EQ(text(LeverageRegime::Underleveraged), "underleveraged");
    EXPECT_EQ(debug_text(LeverageRegime::Underleveraged), "Underleveraged");
}

}  // namespace
