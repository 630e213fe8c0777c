/*
 * Checks a fixed-capacity ring that overwrites its oldest value once full. Values are pushed in,
 * then read back by index and by the three walks, which must all agree on the same contents and
 * differ only in direction or in how many old values they leave out. The pushed values count up
 * from 1, so each one also tells its age.
 */
#include "core/primitives/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

using kelvane::primitives::RingBuffer;

TEST(RingBuffer, NewestFirstAcrossWrapAround) {
    struct Case {
        std::size_t capacity;
        int pushes;                // values 1..pushes
        // count stops at the capacity while head wraps: 5 pushes into 3 slots leave count 3 and
        // head 5 mod 3 = 2.
        std::size_t count, head;
        std::vector<int> newest;   // get(0), get(1), ...
    };
    const Case cases[] = {
        {3, 0, 0, 0, {}},
        {3, 1, 1, 1, {1}},
        {3, 3, 3, 0, {3, 2, 1}},
        {3, 4, 3, 1, {4, 3, 2}},
        {3, 5, 3, 2, {5, 4, 3}},
        {3, 7, 3, 1, {7, 6, 5}},
        {1, 4, 1, 0, {4}},
    };
    for (const auto& c : cases) {
        RingBuffer<int> r(c.capacity);
        for (int v = 1; v <= c.pushes; ++v) r.push(v);
        EXPECT_EQ(r.count(), c.count) << c.capacity << "/" << c.pushes;
        EXPECT_EQ(r.head(), c.head) << c.capacity << "/" << c.pushes;
        std::vector<int> newest;
        for (std::size_t i = 0; i < r.count(); ++i) newest.push_back(r.get(i));
        EXPECT_EQ(newest, c.newest) << c.capacity << "/" << c.pushes;
        std::vector<int> walked;
        r.for_each_newest_first([&](int v) { walked.push_back(v); });
        EXPECT_EQ(walked, c.newest) << c.capacity << "/" << c.pushes;
        std::vector<int> oldest_first;
        r.for_each([&](int v) { oldest_first.push_back(v); });
        EXPECT_EQ(std::vector<int>(newest.rbegin(), newest.rend()), oldest_first);
        // Runs one past the count, where nothing may be visited. With 3, 4, 5 held, a skip of 1
        // leaves 4, 5 and a skip of 4 leaves nothing.
        for (std::size_t skip = 0; skip <= r.count() + 1; ++skip) {
            std::vector<int> kept;
            r.for_each_but_oldest(skip, [&](int v) { kept.push_back(v); });
            // Capped because an iterator moved beyond end() would be undefined.
            const std::size_t drop = std::min(skip, oldest_first.size());
            EXPECT_EQ(kept, std::vector<int>(oldest_first.begin() + static_cast<std::ptrdiff_t>(drop), oldest_first.end()))
                << c.capacity << "/" << c.pushes << " skip " << skip;
        }
    }
}

TEST(RingBuffer, SlotsStartZeroAndNextSlotIsTheOldestWhenFull) {
    RingBuffer<std::pair<double, double>> r(2);
    EXPECT_EQ(r.next_slot(), std::make_pair(0.0, 0.0));
    r.push({1, -1});
    r.push({2, -2});
    EXPECT_TRUE(r.is_full());
    // When full, this is the value the next push overwrites, so a caller can read it before it is
    // lost.
    EXPECT_EQ(r.next_slot(), std::make_pair(1.0, -1.0));
    r.clear();
    EXPECT_TRUE(r.is_empty());
    // The old (1, -1) must not show through after a clear.
    EXPECT_EQ(r.next_slot(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(r.capacity(), 2u);
}

}  // namespace
