// Shannon entropy of the last 200 trades' size classes and sides.
//
// Every trade becomes one of six symbols (large, medium or small size, each buy or sell); the
// entropy of the symbols' shares over the last 200 trades says how varied the tape is: ln 6 when
// every class is equally common, 0 when every trade looks the same. Outputs: `entropy_value`
// (nats), `entropy_normalized` (divided by ln 6) and `entropy_roc` (an EMA, span 20, of the
// change of the normalised value from trade to trade).
//
//   entropy.on_trade(trade);  snapshot.entropy_normalized = entropy.entropy_normalized;
//
// Constant work per trade, no allocation after construction.
#pragma once

#include "core/events/external_event.hpp"
#include "core/processors/traits.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ring_buffer.hpp"

#include <array>
#include <cstdint>

namespace kelvane::processors {

// What the engine copies into its snapshot after each trade.
struct EntropyOutputs {
    double entropy_value = 1.791759469228055;  // nats; ln 6 before any trade
    double entropy_normalized = 1.0;
    double entropy_roc = 0.0;

    friend bool operator==(const EntropyOutputs&, const EntropyOutputs&) = default;
};

class EntropyProcessor {
public:
    static constexpr std::size_t kWindow = 200;
    static constexpr std::size_t kSymbols = 6;
    static constexpr double kLn6 = 1.791759469228055;
    // Size class bounds in coin units: at least kLargeSize is large, at most kSmallSize is small.
    static constexpr double kLargeSize = 0.05;
    static constexpr double kSmallSize = 0.005;

    EntropyProcessor();

    void on_trade(const events::ExternalEvent::Trade& trade);

    // The symbol of a trade: 0 to 2 buys (large, medium, small), 3 to 5 sells.
    static std::uint8_t symbol_of(double size, events::Side side);

    const std::array<std::uint32_t, kSymbols>& symbol_counts() const { return symbol_counts_; }
    std::uint32_t total() const { return total_; }

    const EntropyOutputs& outputs() const { return outputs_; }

private:
    primitives::RingBuffer<std::uint8_t> symbols_;
    std::array<std::uint32_t, kSymbols> symbol_counts_{};
    std::uint32_t total_ = 0;
    double prev_normalized_ = 0.0;
    primitives::Ema roc_;
    EntropyOutputs outputs_;
};

static_assert(OnTrade<EntropyProcessor>);

}  // namespace kelvane::processors
