/*
 * Drives a WalletFlowProcessor with synthetic trades and checks how it classifies wallets,
 * accumulates their flow and limits its table. A trade with a wallet updates that wallet's record
 * and class first, and the class then decides whether its notional enters the smart or the retail
 * flow. Flows decay with the time between trades, so tests that need plain sums keep the
 * timestamps equal or microseconds apart. Trades have size 1, which makes the price the notional.
 */
#include "core/processors/wallet_flow.hpp"

#include "tests/core/processors/trade_tape.hpp"

#include <gtest/gtest.h>

namespace {

using kelvane::config::WalletFlowConfig;
using kelvane::processors::WalletClass;
using kelvane::processors::WalletFlowChanges;
using kelvane::processors::WalletFlowProcessor;
using kelvane::testing::Side;
using kelvane::testing::trade;
using kelvane::testing::wallet;

constexpr std::uint64_t kT0 = 1'700'000'000'000'000;

TEST(WalletFlow, TradeWithoutWallet) {
    WalletFlowProcessor p(WalletFlowConfig{});
    p.on_trade(trade(kT0, 60'000.0, 1.0, Side::B, wallet(1)));
    ASSERT_EQ(p.smart_flow()[0], 60'000.0);
    // A trade without a wallet creates no record and does not advance the sequence, but it still
    // decays the flows and feeds the whale rate. Thirty seconds multiply the flow by exp(-0.693),
    // close to one half.
    const WalletFlowChanges c = p.on_trade(trade(kT0 + 30'000'000, 100.0, 1.0, Side::A));
    EXPECT_EQ(p.wallet_count(), 1u);
    EXPECT_EQ(p.trade_seq(), 1u);
    EXPECT_DOUBLE_EQ(p.smart_flow()[0], 60'000.0 * std::exp(-0.693));
    EXPECT_DOUBLE_EQ(p.outputs().wfi_whale_rate, 1.0 - 2.0 / 31.0);  // EMA of 1 then 0
    // The rate falls from 1 to about 0.935, still above the 0.1 at which the flag changes.
    EXPECT_FALSE(c.whale_changed);
}

TEST(WalletFlow, Classes) {
    struct Case {
        const char* name;
        double notional;  // of each of ten trades
        int trades;
        WalletClass cls;
        double smart_buy, retail_buy;
    };
    const Case cases[] = {
        {"smart money", 60'000.0, 10, WalletClass::SmartMoney, 600'000.0, 0.0},
        {"retail", 1'000.0, 10, WalletClass::Retail, 0.0, 10'000.0},
        {"in between", 20'000.0, 10, WalletClass::Unclassified, 0.0, 0.0},
        {"hyperactive", 60'000.0, 1001, WalletClass::Hyperactive, 60'000'000.0, 0.0},
    };
    for (const auto& c : cases) {
        WalletFlowProcessor p(WalletFlowConfig{});
        // One timestamp for every trade rules out decay, so the expected flows are plain sums. The
        // trade being processed counts towards the class: the 1001st makes the wallet hyperactive
        // and is left out, giving 1000 × 60'000.
        for (int i = 0; i < c.trades; ++i) p.on_trade(trade(kT0, c.notional, 1.0, Side::B, wallet(7)));
        const auto* stats = p.find(wallet(7).view());
        // Stops the test on a missing wallet, before the pointer is dereferenced.
        ASSERT_NE(stats, nullptr) << c.name;
        EXPECT_EQ(stats->wallet_class, c.cls) << c.name;
        EXPECT_EQ(stats->trade_count, static_cast<std::uint32_t>(c.trades)) << c.name;
        EXPECT_EQ(stats->last_seen_seq, static_cast<std::uint64_t>(c.trades)) << c.name;
        // The hyperactive wallet's last trade added nothing: it was no longer smart money.
        EXPECT_DOUBLE_EQ(p.smart_flow()[0], c.smart_buy) << c.name;
        EXPECT_DOUBLE_EQ(p.retail_flow()[0], c.retail_buy) << c.name;
    }
}

TEST(WalletFlow, RawImbalance) {
    struct Case {
        std::array<double, 2> flow;
        double raw;
    };
    // Small flows are divided by 500 instead of their own total: (200 - 50) / 500 = 0.3 and 50 /
    // 500 = 0.1. A total of 1000 divides by itself and gives the full 1.0.
    const Case cases[] = {
        {{200.0, 50.0}, 0.3}, {{0.0, 0.0}, 0.0}, {{5e-11, 0.0}, 0.0}, {{1000.0, 0.0}, 1.0}, {{0.0, 5000.0}, -1.0},
        {{50.0, 0.0}, 0.1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(WalletFlowProcessor::raw_imbalance(c.flow), c.raw, 1e-12) << c.flow[0] << " " << c.flow[1];
    }
}

TEST(WalletFlow, Changes) {
    WalletFlowConfig config;
    // With the default limits an average of 1'000 is retail. Lower limits let the first two trades
    // count as smart money while staying too small to be whale trades.
    config.smart_money_min_avg_notional = 100.0;
    config.retail_max_avg_notional = 50.0;
    WalletFlowProcessor p(config);
    std::uint64_t t = kT0;
    // Smart money buys: the raw smart imbalance turns positive.
    WalletFlowChanges c = p.on_trade(trade(++t, 1'000.0, 1.0, Side::B, wallet(1)));
    // The first sign has no earlier one to flip from.
    EXPECT_FALSE(c.smart_flow_flipped);
    EXPECT_TRUE(c.divergence_changed);  // smart 1.0 against no retail flow
    EXPECT_FALSE(c.whale_changed);
    // A larger smart sell flips it.
    c = p.on_trade(trade(++t, 3'000.0, 1.0, Side::A, wallet(2)));
    // (1'000 - 3'000) / 4'000 = -0.5, as decay over a microsecond is negligible.
    EXPECT_TRUE(c.smart_flow_flipped);
    // The whale rate (an EMA that started at 0) needs two whale trades to pass 0.1: 0.065, 0.125.
    c = p.on_trade(trade(++t, 60'000.0, 1.0, Side::A, wallet(2)));
    EXPECT_FALSE(c.whale_changed);
    EXPECT_FALSE(c.smart_flow_flipped);
    c = p.on_trade(trade(++t, 60'000.0, 1.0, Side::A, wallet(2)));
    EXPECT_TRUE(c.whale_changed);
    // Then 0.125 × (29/31)^k falls below 0.1 at the fourth small trade.
    for (int i = 1; i <= 4; ++i) {
        // Without a wallet these trades leave the smart flow's balance alone and only pull the
        // whale rate down: 0.117, 0.109, 0.102, 0.096.
        c = p.on_trade(trade(++t, 10.0, 1.0, Side::B));
        EXPECT_EQ(c.whale_changed, i == 4) << i;
    }
    EXPECT_LT(p.outputs().wfi_whale_rate, 0.1);
}

struct PruneCase {
    const char* name;
    std::uint64_t smart;   // wallets created first, each smart money
    std::uint64_t retail;  // wallets created after them, each retail
    std::size_t left;
    std::uint64_t first_retail_kept;  // 0: none kept
};

TEST(WalletFlow, Pruning) {
    // Each case creates 50'001 wallets, and the last one triggers the pruning. It aims for 47'500
    // by dropping the oldest retail wallets, 2'501 of them in the first case, and never drops
    // smart money. In the third case all 1'001 retail wallets go, the newest included, and the
    // table stays above that target.
    const PruneCase cases[] = {
        {"mostly retail", 10'000, 40'001, 47'500, 10'000 + 2'502},
        {"all smart money", 50'001, 0, 50'001, 0},
        {"too few to prune", 49'000, 1'001, 49'000, 0},
    };
    for (const auto& c : cases) {
        WalletFlowProcessor p(WalletFlowConfig{});
        std::uint64_t t = kT0;
        // Each wallet trades once, so its number gives both its order of creation and its order of
        // last trade.
        for (std::uint64_t w = 1; w <= c.smart + c.retail; ++w) {
            p.on_trade(trade(++t, w <= c.smart ? 60'000.0 : 100.0, 1.0, Side::B, wallet(w)));
        }
        EXPECT_EQ(p.wallet_count(), c.left) << c.name;
        for (std::uint64_t w = 1; w <= c.smart; ++w) {
            ASSERT_NE(p.find(wallet(w).view()), nullptr) << c.name << " smart wallet " << w;
        }
        for (std::uint64_t w = c.smart + 1; w <= c.smart + c.retail; ++w) {
            const bool kept = c.first_retail_kept != 0 && w >= c.first_retail_kept;
            ASSERT_EQ(p.find(wallet(w).view()) != nullptr, kept) << c.name << " retail wallet " << w;
        }
        // The table still finds and updates what it holds.
        p.on_trade(trade(++t, 60'000.0, 1.0, Side::B, wallet(1)));
        // A count of 2 shows that the existing record was updated; a recreated one would start
        // again at 1.
        EXPECT_EQ(p.find(wallet(1).view())->trade_count, 2u) << c.name;
    }
}

}  // namespace
