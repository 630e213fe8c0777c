// A realistic, reproducible tape of public trades for the price processors' allocation tests and
// benchmarks: a BTC-like market near 97,000 with a 1.0 tick, most trades at the previous price,
// moves of one to a few ticks, volatile bursts, lognormal sizes with a heavy tail, runs of trades on
// one side, about one liquidation in two hundred, and 0 to a few hundred milliseconds between trades
// (several trades often share a time).
//
//   const auto tape = price_tape(100'000, start_us);  // built once, before anything is measured
#pragma once

#include "core/events/external_event.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvane::testing {

inline std::vector<events::ExternalEvent::Trade> price_tape(std::size_t count, std::uint64_t start_us,
                                                            std::uint64_t seed = 20261217) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::lognormal_distribution<double> size_dist(std::log(0.01), 1.6);
    std::exponential_distribution<double> gap_ms(1.0 / 80.0);

    std::vector<events::ExternalEvent::Trade> out;
    out.reserve(count);
    double price = 97'000.0;
    std::uint64_t time = start_us;
    auto side = quandrel::hypercore::types::Side::B;
    int burst = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (burst == 0 && u(rng) < 0.002) burst = 200;
        const double move_chance = burst > 0 ? 0.6 : 0.25;
        if (u(rng) < move_chance) {
            const int ticks = 1 + static_cast<int>(u(rng) * (burst > 0 ? 8 : 2));
            price += (u(rng) < 0.5 ? -1.0 : 1.0) * ticks;
        }
        if (burst > 0) --burst;
        if (u(rng) < 0.3) side = side == quandrel::hypercore::types::Side::B ? quandrel::hypercore::types::Side::A
                                                                            : quandrel::hypercore::types::Side::B;
        if (u(rng) > 0.3) time += static_cast<std::uint64_t>(gap_ms(rng) * 1000.0);

        events::ExternalEvent::Trade t;
        t.timestamp = time;
        t.price = price;
        t.size = std::clamp(std::round(size_dist(rng) * 1e5) / 1e5, 0.00001, 25.0);
        t.tid = 1'000'000 + i;
        t.side = side;
        t.is_liquidation = u(rng) < 0.005;
        out.push_back(t);
    }
    return out;
}

}  // namespace kelvane::testing
