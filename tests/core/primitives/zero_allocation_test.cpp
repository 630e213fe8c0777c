// Once warmed up, the building blocks of the per-trade path allocate nothing.
#include "core/events/event.hpp"
#include "core/interfaces/in_memory_persistence.hpp"
#include "core/primitives/decay.hpp"
#include "core/primitives/ema.hpp"
#include "core/primitives/ew_zscore.hpp"
#include "core/primitives/extremes_tracker.hpp"
#include "core/primitives/ring_buffer.hpp"
#include "core/primitives/rolling_percentile.hpp"
#include "core/primitives/time_window_percentile.hpp"
#include "core/windowing/manager.hpp"
#include "tests/core/support/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace {

using namespace kelvane::primitives;
using kelvane::events::Event;
using kelvane::events::ExternalEvent;
using kelvane::events::WalletText;
using kelvane::testing::allocation_count;
using kelvane::windowing::WindowManager;

// Everything a processor might hold, fed one synthetic trade at a time.
struct Path {
    RingBuffer<double> ring{50};
    RingBuffer<std::pair<double, double>> pairs{50};
    RollingPercentile rolling{500, 50};
    TimeWindowPercentile window{200, 1'800'000'000};
    ExtremesTracker price{10}, level{10};
    Ema ema = Ema::with_span(800);
    EwZScore z = EwZScore::with_span(400);
    WindowManager windows{kelvane::windowing::default_window_configs(), 0};
    // A single volume window of 0.1, whose closing serves in trade() as the signal for a new
    // epoch.
    WindowManager volume{std::vector<kelvane::windowing::WindowConfig>{{0.1, kelvane::windowing::WindowKind::Volume, 0}}, 0};
    kelvane::interfaces::InMemoryPersistence store{1024};
    double decayed = 0.0;
    std::uint64_t last_us = 0;
    std::uint64_t closes = 0;
    std::uint64_t divergences = 0;

    void trade(const ExternalEvent::Trade& t) {
        store.write_event(Event{ExternalEvent{t}});
        closes += windows.on_trade(t.size, t.price).size();
        const double e = ema.update(t.price);
        const double zz = z.update(t.price - e);
        ring.push(zz);
        rolling.push(std::fabs(zz));
        (void)rolling.rank(std::fabs(zz));
        // last_us must still hold the previous trade's time here. On the first trade it is 0, but
        // decayed is 0.0 as well, so the huge gap has no effect.
        decayed = decayed * decay_factor(elapsed_us(t.timestamp, last_us), 30e6) + t.size;
        last_us = t.timestamp;
        const bool epoch = !volume.on_trade(t.size, t.price).empty();
        if (epoch) {
            // Both trackers advance together, and before the updates below, so their epochs line
            // up and the trade that closed the window counts towards the new epoch.
            price.advance_epoch();
            level.advance_epoch();
            pairs.push({std::fabs(zz), zz});
            window.push(t.timestamp, std::fabs(zz));
            (void)window.rank(std::fabs(zz));
            divergences += detect_divergence(price, level) ? 1 : 0;
        }
        price.update(t.price);
        level.update(zz);
    }
    void tick(std::uint64_t now_us) {
        store.write_event(Event{Event::Tick{now_us}});
        closes += windows.on_tick(now_us).size();
    }
};

TEST(ZeroAllocation, PerTradePathAfterWarmUp) {
    // Built on the heap before the counter is first read, so construction does not enter the
    // measured difference.
    auto path = std::make_unique<Path>();
    std::mt19937_64 rng(11);
    // The median size is exp(-3), about 0.05, so the 0.1 volume window closes every few trades and
    // the epoch branch runs often in both runs.
    std::lognormal_distribution<double> size(-3.0, 1.5);
    std::normal_distribution<double> step(0.0, 0.5);
    const auto wallet = WalletText::from_text("0x1234567890abcdef1234567890abcdef12345678");
    double px = 3000.0;
    std::uint64_t now = 1'765'000'000'000'000;
    // Time, price and generator are captured by reference, so the second run continues where the
    // warm-up ended; only i starts again from 0.
    auto run = [&](int trades) {
        for (int i = 0; i < trades; ++i) {
            now += 50'000;  // 20 trades a second: the 30-minute window fills within the warm-up
            px += step(rng);
            // Trades with and without a wallet and on both sides occur in the warm-up and in the
            // measured run alike.
            const ExternalEvent::Trade t{i % 3 ? wallet : std::nullopt, now, px, size(rng), static_cast<std::uint64_t>(i),
                                         i % 2 ? kelvane::events::Side::A : kelvane::events::Side::B, false};
            path->trade(t);
            if (i % 2 == 0) path->tick(now);
        }
    };
    // 60,000 trades at 50 ms cover 50 minutes, more than the 30-minute window, so eviction is
    // already under way when counting starts.
    run(60'000);
    const auto before = allocation_count();
    run(20'000);
    EXPECT_EQ(allocation_count() - before, 0u);
    EXPECT_GT(path->closes, 0u);
    // Only the epoch branch pushes into this window, so this shows that the branch really ran and
    // the zero above was not reached by skipping it.
    EXPECT_GT(path->window.size(), 100u);
}

}  // namespace
