// Flow of smart-money and retail wallets, and whale activity.
//
// Every trade that names its initiating wallet updates that wallet's statistics (trade count,
// total notional, a one-day decayed activity) and classifies it: `Hyperactive` above 1000 recent
// trades, else `SmartMoney` or `Retail` by its average trade notional. The trade's notional then
// feeds the smart or retail flow of its side (decayed, 30 s half-life); each flow's imbalance,
// scaled by how much flow there is, is smoothed over time (45 s half-life) into `wfi_smart_flow`
// and `wfi_retail_flow`, with `wfi_divergence` their difference. `wfi_whale_rate` is an EMA
// (span 30) of the share of trades above the whale notional.
//
//   auto changes = wallets.on_trade(trade);  if (changes.divergence_changed) ...
//
// The wallet table is a fixed array of slots allocated at construction (open addressing), so a new
// wallet costs no allocation. It is pruned back to 47,500 wallets whenever it holds more than
// 50,000: the least recently seen retail and unclassified wallets go first, smart-money and
// hyperactive wallets are kept. Should more wallets than that be kept, the table grows. Trades
// whose size or price is negative or not finite are ignored.
#pragma once

#include "core/config/wallet_flow_config.hpp"
#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ema.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::processors {

enum class WalletClass : std::uint8_t { SmartMoney = 0, Retail = 1, Hyperactive = 2, Unclassified = 3 };

struct WalletStats {
    double total_notional = 0.0;
    double activity = 0.0;  // trade count decayed with `activity_half_life_us`
    std::uint64_t last_trade_time = 0;
    std::uint64_t activity_half_life_us = 86'400'000'000;  // one day
    std::uint64_t last_seen_seq = 0;
    std::uint32_t trade_count = 0;
    WalletClass wallet_class = WalletClass::Unclassified;
};

struct WalletFlowChanges {
    bool smart_flow_flipped = false;
    bool divergence_changed = false;
    bool whale_changed = false;

    friend bool operator==(const WalletFlowChanges&, const WalletFlowChanges&) = default;
};

// What the engine copies into its snapshot after each trade.
struct WalletFlowOutputs {
    double wfi_smart_flow = 0.0;
    double wfi_retail_flow = 0.0;
    double wfi_divergence = 0.0;
    double wfi_whale_rate = 0.0;

    friend bool operator==(const WalletFlowOutputs&, const WalletFlowOutputs&) = default;
};

class WalletFlowProcessor {
public:
    static constexpr std::size_t kPruneAbove = 50'000;
    static constexpr std::size_t kPruneTo = 47'500;
    static constexpr double kHyperactiveActivity = 1000.0;
    static constexpr double kFlowHalfLifeUs = 30'000'000.0;
    static constexpr double kSmoothHalfLifeUs = 45'000'000.0;
    // Notional at which a flow's imbalance counts in full.
    static constexpr double kFullFlowNotional = 500.0;
    static constexpr double kDivergentAbove = 0.3;

    explicit WalletFlowProcessor(const config::WalletFlowConfig& config);

    WalletFlowChanges on_trade(const events::ExternalEvent::Trade& trade);

    // Wallets held and the statistics of one of them (none when unknown).
    std::size_t wallet_count() const { return size_; }
    const WalletStats* find(std::string_view wallet) const;
    std::uint64_t trade_seq() const { return trade_seq_; }
    // Decayed [buy, sell] notional of smart-money and of retail wallets.
    const std::array<double, 2>& smart_flow() const { return smart_flow_; }
    const std::array<double, 2>& retail_flow() const { return retail_flow_; }

    // Imbalance of a [buy, sell] flow in [−1, 1], scaled down while the flow is below
    // kFullFlowNotional; 0 without flow.
    static double raw_imbalance(const std::array<double, 2>& flow);

    const WalletFlowOutputs& outputs() const { return outputs_; }

private:
    using Key = std::array<char, events::WalletText::kSize>;
    struct Slot {
        Key key{};
        bool used = false;
        WalletStats stats;
    };
    // The slot array, in zero-filled memory: all zero bytes are an unused slot, and the fresh
    // pages of a large table come zeroed from the system, so a table costs no writing at
    // construction and its untouched pages no memory.
    class Slots {
    public:
        explicit Slots(std::size_t count);
        std::size_t size() const { return count_; }
        Slot& operator[](std::size_t i) { return slots_[i]; }
        const Slot& operator[](std::size_t i) const { return slots_[i]; }
        const Slot* begin() const { return slots_.get(); }
        const Slot* end() const { return slots_.get() + count_; }
        void swap(Slots& other) noexcept {
            slots_.swap(other.slots_);
            std::swap(count_, other.count_);
        }

    private:
        struct Free {
            void operator()(Slot* p) const noexcept { std::free(p); }
        };
        std::unique_ptr<Slot[], Free> slots_;
        std::size_t count_;
    };

    WalletStats& find_or_insert(const Key& key);
    std::size_t home(const Key& key) const;  // the slot a probe for the key starts at, before masking
    std::size_t slot_of(const Key& key) const;
    void erase_at(std::size_t index);
    void grow();
    void prune();

    config::WalletFlowConfig config_;
    Slots slots_;
    std::uint64_t seed_;
    std::size_t size_ = 0;
    std::vector<std::pair<std::uint64_t, std::size_t>> candidates_;  // (last seen, slot): pruning scratch
    std::vector<Key> doomed_;                                         // wallets a prune removes
    std::uint64_t trade_seq_ = 0;
    std::array<double, 2> smart_flow_{};   // [buy, sell] notional
    std::array<double, 2> retail_flow_{};  // [buy, sell] notional
    std::uint64_t last_flow_time_ = 0;
    double smart_smoothed_ = 0.0;
    double retail_smoothed_ = 0.0;
    std::uint64_t last_smooth_time_ = 0;
    primitives::Ema whale_;
    std::int8_t smart_sign_ = 0;
    bool divergent_ = false;
    bool whale_state_ = false;
    WalletFlowOutputs outputs_;
};

static_assert(OnTrade<WalletFlowProcessor>);

}  // namespace kelvane::processors
