// Once warmed up, the order-flow, arrival, impact and entropy processors allocate nothing per
// trade: not for new wallets, not when the wallet table is pruned, not for long trades.
#include "core/processors/cdm.hpp"
#include "core/processors/entropy.hpp"
#include "core/processors/flow_imbalance.hpp"
#include "core/processors/hawkes.hpp"
#include "core/processors/kyle_lambda.hpp"
#include "core/processors/vpin.hpp"
#include "core/processors/wallet_flow.hpp"
#include "tests/core/processors/trade_tape.hpp"
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvane::processors;

TEST(FlowProcessors, NoAllocationPerTradeAfterWarmUp) {
    // A second between bursts on average: the warm-up spans more than the VPIN percentile's 30
    // minutes, so its window has held as many samples as it ever will. Wallets keep coming: the
    // table is pruned several times during the measured part.
    kelvane::testing::TapeOptions options;
    options.mean_gap_ms = 1000.0;
    options.wallets = 1'000'000;
    auto tape = kelvane::testing::random_tape(60'000, 3, options);
    for (std::size_t i = 40'000; i < tape.size(); i += 997) tape[i].size = 500.0;  // long trades

    FlowImbalanceProcessor flow;
    KyleLambdaProcessor kyle;
    HawkesProcessor hawkes;
    EntropyProcessor entropy;
    CdmProcessor cdm(kelvane::config::CdmConfig{});
    VpinProcessor vpin(kelvane::config::VpinConfig{});
    WalletFlowProcessor wallets(kelvane::config::WalletFlowConfig{});
    auto run = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const auto& t = tape[i];
            flow.on_trade(t);
            kyle.on_trade(t);
            hawkes.on_trade(t);
            entropy.on_trade(t);
            cdm.on_trade(t);
            vpin.on_trade(t);
            wallets.on_trade(t);
        }
    };
    run(0, 20'000);
    const auto before = kelvane::testing::allocation_count();
    run(20'000, tape.size());
    EXPECT_EQ(kelvane::testing::allocation_count() - before, 0u);

    EXPECT_GE(vpin.bucket_count(), 50u);
    EXPECT_GE(cdm.window_count(), 50u);
    EXPECT_LE(wallets.wallet_count(), WalletFlowProcessor::kPruneAbove);
    EXPECT_GT(wallets.wallet_count(), WalletFlowProcessor::kPruneTo - 1);
}

}  // namespace
