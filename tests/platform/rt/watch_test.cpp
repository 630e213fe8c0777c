#include "platform/rt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace {

class WatchTest : public ::testing::Test {
protected:
    template <class T>
    T run(rt::Task<T> task) {
        return rt::block_on(runtime, std::move(task));
    }
    rt::Runtime runtime{4};
};

// Changes since the last take are seen once, intermediate values coalesce, and the initial
// value counts as seen.
TEST_F(WatchTest, ChangedSeesLatestOnce) {
    auto [tx, rx] = rt::watch<std::string>("initial");
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(*rx.borrow(), "initial");

    EXPECT_TRUE(tx.send("one"));
    EXPECT_EQ(tx.send_replace("two"), "one");
    tx.send_modify([](std::string& s) { s += "!"; });
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.get(), "two!");  // borrow/get do not mark seen
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(run(rx.changed()));
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(*rx.borrow_and_update(), "two!");

    // An equal value is still a change.
    tx.send("two!");
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(*rx.borrow_and_update(), "two!");
    EXPECT_FALSE(rx.has_changed());

    auto late = tx.subscribe();
    EXPECT_FALSE(late.has_changed());
    auto copy = rx;  // a copy keeps what its original had seen
    EXPECT_FALSE(copy.has_changed());
    EXPECT_EQ(tx.receiver_count(), 3u);
}

// A waiting receiver wakes on a change; once the sender is gone changed() reports false, but
// only after the last value was taken.
TEST_F(WatchTest, ChangedWakesAndReportsClosed) {
    auto [tx, rx] = rt::watch<int>(0);
    auto waiter = rt::spawn(runtime.executor(), [](rt::WatchReceiver<int> rx) -> rt::Task<std::vector<int>> {
        std::vector<int> seen;
        while (co_await rx.changed()) seen.push_back(*rx.borrow());
        EXPECT_TRUE(rx.is_closed());
        co_return seen;
    }(rx));
    run(rt::sleep(2ms));
    tx.send(1);
    run(rt::sleep(2ms));
    tx.send(2);
    { auto gone = std::move(tx); }
    auto seen = run(waiter.join());
    ASSERT_TRUE(seen);
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back(), 2);  // the last value before close is never missed
    EXPECT_TRUE(rx.is_closed());
}

TEST_F(WatchTest, SenderSeesReceiversGone) {
    auto [tx, rx] = rt::watch<int>(0);
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_FALSE(tx.send(3));  // no receiver, but the value is kept
    EXPECT_EQ(*tx.borrow(), 3);
    EXPECT_EQ(tx.subscribe().get(), 3);
}

}  // namespace
