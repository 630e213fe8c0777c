// Trades whose size or price is not a usable number leave the order-flow, impact and entropy
// processors as they were (the bucket loops would otherwise never end, and the running sums would
// stay NaN for good), and the next ordinary trade is processed as usual.
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/wallet_flow.hpp"
#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kelvane::processors;
using kelvane::testing::Trade;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class P>
void check_bad_inputs(P& p, const char* name, bool reads_price) {
    const auto tape = kelvane::testing::random_tape(3000, 17);
    for (std::size_t i = 0; i + 1 < tape.size(); ++i) p.on_trade(tape[i]);
    struct Case {
        double size, price;
    };
    const Case cases[] = {{kNaN, 100.0}, {kInf, 100.0}, {-kInf, 100.0}, {-1.0, 100.0},
                          {1.0, kNaN},   {1.0, kInf},   {1.0, -kInf}};
    for (const auto& c : cases) {
        if (!reads_price && !std::isnan(c.size) && std::isfinite(c.size) && c.size >= 0.0) continue;
        const auto before = p.outputs();
        Trade bad = tape.back();
        bad.size = c.size;
        bad.price = c.price;
        p.on_trade(bad);
        EXPECT_EQ(p.outputs(), before) << name << ": size " << c.size << ", price " << c.price;
    }
    p.on_trade(tape.back());
    EXPECT_EQ(p.outputs(), p.outputs()) << name << ": an output is NaN";
}

TEST(FlowInputs, UnusableSizesAndPricesAreIgnored) {
    CdmProcessor cdm(kelvane::config::CdmConfig{});
    check_bad_inputs(cdm, "cdm", false);
    VpinProcessor vpin(kelvane::config::VpinConfig{});
    check_bad_inputs(vpin, "vpin", false);
    const auto buckets = vpin.bucket_count();
    vpin.on_trade(kelvane::testing::trade(1, 100.0, kInf));
    EXPECT_EQ(vpin.bucket_count(), buckets);
    FlowImbalanceProcessor flow;
    check_bad_inputs(flow, "flow imbalance", false);
    WalletFlowProcessor wallets(kelvane::config::WalletFlowConfig{});
    check_bad_inputs(wallets, "wallet flow", true);
    KyleLambdaProcessor kyle;
    check_bad_inputs(kyle, "kyle", true);
}

}  // namespace
