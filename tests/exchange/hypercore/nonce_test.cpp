/*
 * Pins the rule that a nonce is the given millisecond time or the last nonce plus one, whichever
 * is larger. It is checked on one thread, then with four threads sharing a source, then on the
 * process-wide source against the system clock.
 */
#include "exchange/hypercore/utils/nonce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using quandrel::hypercore::utils::NonceSource;

TEST(NonceSource, NeverRepeatsOrGoesBack) {
    NonceSource source;
    EXPECT_EQ(source.next(1000), 1000u);
    EXPECT_EQ(source.next(1000), 1001u);  // same millisecond
    EXPECT_EQ(source.next(1000), 1002u);
    EXPECT_EQ(source.next(900), 1003u);   // clock stepped back
    EXPECT_EQ(source.next(5000), 5000u);  // the clock is ahead again
}

TEST(NonceSource, ConcurrentCallersGetDistinctNonces) {
    NonceSource source;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every call passes the same time, so the threads compete for the same values and only
            // the source's own counting can keep them apart.
            for (int i = 0; i < kEach; ++i) got[t].push_back(source.next(1700000000000ULL));
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::uint64_t> all;
    for (const auto& g : got) {
        // This accepts equal neighbours; repeats are caught by the search over the merged list,
        // which needs sorting first to bring them together.
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(NonceSource, ProcessWideSourceFollowsTheClock) {
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    // The clock was read before this call, so the nonce cannot be below it.
    const auto a = quandrel::hypercore::utils::next_nonce();
    const auto b = quandrel::hypercore::utils::next_nonce();
    EXPECT_GE(a, now);
    EXPECT_GT(b, a);
}

}  // namespace
