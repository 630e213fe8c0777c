// Trades for the processor tests and benchmarks: single trades by hand and random tapes that look
// like a liquid perpetual's (prices near 100,000 moving in small steps, sizes from a few
// thousandths to several coins with a heavy tail, bursts of trades within a millisecond).
#pragma once

#include "core/events/external_event.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvane::testing {

using Trade = events::ExternalEvent::Trade;
using events::Side;

inline Trade trade(std::uint64_t time_us, double price, double size, Side side = Side::B,
                   std::optional<events::WalletText> wallet = std::nullopt) {
    Trade t;
    t.wallet = wallet;
    t.timestamp = time_us;
    t.price = price;
    t.size = size;
    t.side = side;
    return t;
}

// The wallet "0x" followed by n as 40 hex digits.
inline events::WalletText wallet(std::uint64_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "0x" + std::string(40, '0');
    for (std::size_t i = 41; n != 0; --i, n >>= 4) text[i] = kHex[n & 15];
    return *events::WalletText::from_text(text);
}

struct TapeOptions {
    std::uint64_t start_us = 1'700'000'000'000'000;
    double start_price = 100'000.0;
    double median_size = 0.02;
    std::size_t wallets = 2'000;  // 0: no trade names its wallet
    double mean_gap_ms = 40.0;    // between bursts
};

inline std::vector<Trade> random_tape(std::size_t n, std::uint64_t seed, TapeOptions options = {}) {
    std::mt19937_64 rng(seed);
    std::lognormal_distribution<double> size(std::log(options.median_size), 1.4);
    std::exponential_distribution<double> gap_ms(1.0 / options.mean_gap_ms);
    std::normal_distribution<double> step(0.0, 0.00005);
    std::bernoulli_distribution buy(0.5), burst(0.3);
    std::uniform_int_distribution<std::uint64_t> who(1, options.wallets == 0 ? 1 : options.wallets);
    std::vector<Trade> tape;
    tape.reserve(n);
    std::uint64_t t = options.start_us;
    double price = options.start_price;
    for (std::size_t i = 0; i < n; ++i) {
        if (!burst(rng)) t += static_cast<std::uint64_t>(gap_ms(rng) * 1000.0) + 1;
        price *= 1.0 + step(rng);
        std::optional<events::WalletText> w;
        if (options.wallets != 0) w = wallet(who(rng));
        tape.push_back(trade(t, price, size(rng), buy(rng) ? Side::B : Side::A, w));
    }
    return tape;
}

}  // namespace kelvane::testing
