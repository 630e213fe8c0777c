/*
 * Classifies the wallet behind each trade from its running statistics, then turns the trade's
 * notional into decayed smart and retail flows, their smoothed imbalances and a whale rate. The
 * statistics live in a linear-probing hash table whose lookups, insertions, growth and removals
 * all rely on the same probe order. A trade updates its wallet first, because the class found
 * there decides which flow receives the notional. Trades without a wallet skip the table but still
 * decay the flows and move the smoothed values and the whale rate. Slot references and indices do
 * not survive growth or removal.
 */
#include "core/processors/wallet_flow.hpp"

#include "core/primitives/decay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <type_traits>

namespace kelvane::processors {

namespace {

// Slots at construction: 50,001 wallets fill them to 38 %.
constexpr std::size_t kInitialSlots = std::size_t{1} << 17;

std::int8_t sign_of(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

}  // namespace

WalletFlowProcessor::Slots::Slots(std::size_t count)
    : slots_(static_cast<Slot*>(std::calloc(count, sizeof(Slot)))), count_(count) {
    static_assert(std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>,
                  "a slot must be usable as the zero bytes of fresh memory");
    if (!slots_) throw std::bad_alloc();
}

WalletFlowProcessor::WalletFlowProcessor(const config::WalletFlowConfig& config)
    : config_(config),
      slots_(kInitialSlots),
      seed_((static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()),
      whale_(primitives::Ema::with_span(30)) {
    // Sized for the 50,001 wallets held when the table first passes the pruning limit, so that the
    // scratch lists need not allocate in the trade path at that point.
    candidates_.reserve(kPruneAbove + 1);
    doomed_.reserve(kPruneAbove + 1);
}

// The buy share is mapped to [-1, 1] and scaled by how much flow there is. For 300 bought and 100
// sold the scale is 400 / 500 = 0.8 and the imbalance 2 × (0.75 - 0.5) = 0.5, giving 0.4. The
// early return avoids dividing by a vanishing total.
double WalletFlowProcessor::raw_imbalance(const std::array<double, 2>& flow) {
    const double total = flow[0] + flow[1];
    if (total < 1e-10) return 0.0;
    return std::min(total / kFullFlowNotional, 1.0) * 2.0 * (flow[0] / total - 0.5);
}

std::size_t WalletFlowProcessor::home(const Key& key) const {
    // The 40 hex digits after "0x" as five words, mixed with this processor's random seed: wallet
    // addresses are chosen by outsiders, so their slots must not be predictable.
    std::uint64_t h = seed_;
    for (std::size_t i = 2; i + 8 <= key.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key.data() + i, sizeof w);
        h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 32;
    }
    // Every bit of the state reaches every bit of the result (the finaliser of MurmurHash3).
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// Returns the slot holding the key or, if it is absent, the free slot where it belongs. The mask
// works only while the slot count is a power of two, and the probe ends for an absent key only
// because the load limit keeps some slots free.
std::size_t WalletFlowProcessor::slot_of(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key) & mask;
    while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
    return i;
}

const WalletStats* WalletFlowProcessor::find(std::string_view wallet) const {
    if (wallet.size() != events::WalletText::kSize) return nullptr;
    Key key;
    std::memcpy(key.data(), wallet.data(), key.size());
    const Slot& slot = slots_[slot_of(key)];
    return slot.used ? &slot.stats : nullptr;
}

WalletStats& WalletFlowProcessor::find_or_insert(const Key& key) {
    std::size_t i = slot_of(key);
    if (slots_[i].used) return slots_[i].stats;
    // Growth starts once the new wallet would fill more than three quarters of the slots: with
    // 131,072 slots, that is at the 98,305th wallet. Growing changes the mask, so the insertion
    // slot must be looked up again.
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        grow();
        i = slot_of(key);
    }
    slots_[i].used = true;
    slots_[i].key = key;
    // Zeroed memory is not a default WalletStats: the half-life would be 0 and the class
    // SmartMoney. A slot freed earlier also still holds its former wallet's numbers.
    slots_[i].stats = WalletStats{};
    ++size_;
    return slots_[i].stats;
}

void WalletFlowProcessor::grow() {
    // The larger table is allocated before anything changes, so a failed allocation leaves the
    // current one intact. After the swap, slot_of probes the new table with its doubled mask while
    // the loop reads the old one, which is released on return.
    Slots old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.used) slots_[slot_of(slot.key)] = slot;
    }
}

void WalletFlowProcessor::erase_at(std::size_t i) {
    // Linear probing without tombstones: later members of the probe run move back into the gap.
    const std::size_t mask = slots_.size() - 1;
    slots_[i].used = false;
    --size_;
    std::size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (!slots_[j].used) return;
        const Key& key = slots_[j].key;
        const std::size_t start = home(key) & mask;
        // A member stays if its home slot lies cyclically after the gap and no later than its own
        // position, since its probe never crosses the gap. With the gap at 5 and a member at 7,
        // home 6 stays, but home 5 must move or lookups would stop at the empty slot. The second
        // form covers a run that wraps past the end of the array.
        const bool stays = i <= j ? (i < start && start <= j) : (i < start || start <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        slots_[j].used = false;
        // The moved member leaves a new gap, which the rest of the run is checked against in turn.
        i = j;
    }
}

void WalletFlowProcessor::prune() {
    candidates_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (!slot.used) continue;
        const WalletClass c = slot.stats.wallet_class;
        if (c == WalletClass::Retail || c == WalletClass::Unclassified) {
            candidates_.emplace_back(slot.stats.last_seen_seq, i);
        }
    }
    // The subtraction is unsigned and relies on the caller pruning only above kPruneAbove, which
    // makes n at least 2,501. With n or fewer candidates all of them go, and the table may stay
    // above kPruneTo.
    const std::size_t n = size_ - kPruneTo;
    if (candidates_.size() > n) {
        // Least recently seen first; the wallet text breaks ties.
        const auto older = [this](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return slots_[a.second].key < slots_[b.second].key;
        };
        // Only the set of the n oldest matters, not their order, so a partial selection replaces a
        // full sort.
        std::nth_element(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(n),
                         candidates_.end(), older);
        candidates_.resize(n);
    }
    // Erasing moves members of a probe run, so the slots found above are looked up again by key.
    doomed_.clear();
    for (const auto& candidate : candidates_) doomed_.push_back(slots_[candidate.second].key);
    for (const Key& key : doomed_) erase_at(slot_of(key));
}

WalletFlowChanges WalletFlowProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    // A notional that is not a finite non-negative number would poison the decayed flows and the
    // wallet's statistics for good.
    if (!std::isfinite(trade.size) || trade.size < 0.0 || !std::isfinite(trade.price) || trade.price < 0.0) {
        return {};
    }
    const double notional = trade.size * trade.price;
    WalletClass cls = WalletClass::Unclassified;
    if (trade.wallet) {
        ++trade_seq_;
        Key key;
        std::memcpy(key.data(), trade.wallet->view().data(), key.size());
        WalletStats& w = find_or_insert(key);
        ++w.trade_count;
        w.total_notional += notional;
        // Decay is applied before the new trade counts as 1. A new wallet starts with an activity
        // of 0, so its first trade brings it to 1.
        w.activity = w.activity * primitives::decay_factor(primitives::elapsed_us(trade.timestamp, w.last_trade_time),
                                                           static_cast<double>(w.activity_half_life_us)) +
                     1.0;
        w.last_trade_time = trade.timestamp;
        if (w.activity > kHyperactiveActivity) {
            cls = WalletClass::Hyperactive;
        } else {
            // An average between the two thresholds leaves the wallet Unclassified, and its
            // notional then enters neither flow.
            const double avg = w.total_notional / static_cast<double>(w.trade_count);
            if (avg > config_.smart_money_min_avg_notional) {
                cls = WalletClass::SmartMoney;
            } else if (avg < config_.retail_max_avg_notional) {
                cls = WalletClass::Retail;
            }
        }
        w.wallet_class = cls;
        w.last_seen_seq = trade_seq_;
        // Pruning can move or remove this wallet's slot, so w must not be used afterwards. The
        // class needed below is already held in cls.
        if (size_ > kPruneAbove) prune();
    }

    if (last_flow_time_ != 0) {
        const double k = primitives::decay_factor(primitives::elapsed_us(trade.timestamp, last_flow_time_), kFlowHalfLifeUs);
        // All four sums decay to the trade's time before its notional is added, so the new trade
        // enters at full weight.
        for (double* v : {&smart_flow_[0], &smart_flow_[1], &retail_flow_[0], &retail_flow_[1]}) *v *= k;
    }
    last_flow_time_ = trade.timestamp;
    const int side = trade.side == events::Side::B ? 0 : 1;
    if (cls == WalletClass::SmartMoney) smart_flow_[side] += notional;
    if (cls == WalletClass::Retail) retail_flow_[side] += notional;
    whale_.update(notional > config_.whale_trade_notional ? 1.0 : 0.0);

    const double raw_smart = raw_imbalance(smart_flow_);
    const double raw_retail = raw_imbalance(retail_flow_);
    if (last_smooth_time_ != 0) {
        const double k = primitives::decay_factor(primitives::elapsed_us(trade.timestamp, last_smooth_time_),
                                                  kSmoothHalfLifeUs);
        // The step towards the raw value grows with the time elapsed: after one half-life of 45 s
        // it covers half the distance. The first trade has no earlier time to measure from and
        // takes the raw value directly.
        smart_smoothed_ += (1.0 - k) * (raw_smart - smart_smoothed_);
        retail_smoothed_ += (1.0 - k) * (raw_retail - retail_smoothed_);
    } else {
        smart_smoothed_ = raw_smart;
        retail_smoothed_ = raw_retail;
    }
    last_smooth_time_ = trade.timestamp;

    outputs_.wfi_smart_flow = smart_smoothed_;
    outputs_.wfi_retail_flow = retail_smoothed_;
    outputs_.wfi_divergence = smart_smoothed_ - retail_smoothed_;
    outputs_.wfi_whale_rate = std::abs(whale_.value) < 1e-6 ? 0.0 : whale_.value;

    WalletFlowChanges changes;
    const bool whale_active = outputs_.wfi_whale_rate > config_.whale_active_rate;
    if (whale_active != whale_state_) {
        changes.whale_changed = true;
        whale_state_ = whale_active;
    }
    const bool divergent = std::abs(outputs_.wfi_divergence) > kDivergentAbove;
    if (divergent != divergent_) {
        changes.divergence_changed = true;
        divergent_ = divergent;
    }
    const std::int8_t s = sign_of(raw_smart);
    // The flip follows the raw imbalance, not the smoothed one. Going from positive to zero counts
    // as a flip, while leaving zero does not.
    if (smart_sign_ != 0 && s != smart_sign_) changes.smart_flow_flipped = true;
    smart_sign_ = s;
    return changes;
}

}  // namespace kelvane::processors
