#include "platform/rt/select.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace {

class SelectTest : public ::testing::Test {
protected:
    template <class T>
    T run(rt::Task<T> task) {
        return rt::block_on(runtime, std::move(task));
    }
    rt::Runtime runtime{4};
};

// With both channels always ready, each branch wins a fair share; the biased form always
// takes the first. Every select takes exactly one message.
TEST_F(SelectTest, RandomStartIsFairBiasedIsOrdered) {
    constexpr int kRounds = 1000;
    auto [atx, arx] = rt::unbounded<int>();
    auto [btx, brx] = rt::unbounded<int>();
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(atx.try_send(i));
        ASSERT_TRUE(btx.try_send(i));
    }
    auto wins = run([](rt::Receiver<int>& a, rt::Receiver<int>& b) -> rt::Task<std::vector<int>> {
        std::vector<int> wins(2, 0);
        for (int i = 0; i < kRounds / 2; ++i) ++wins[(co_await rt::select(a, b)).index()];
        co_return wins;
    }(arx, brx));
    // Binomial(500, 0.5) has a standard deviation near 11: 150..350 is far outside chance.
    EXPECT_GT(wins[0], 150);
    EXPECT_GT(wins[1], 150);
    EXPECT_EQ(arx.size() + brx.size(), 2u * kRounds - kRounds / 2);

    auto biased = run([](rt::Receiver<int>& a, rt::Receiver<int>& b) -> rt::Task<int> {
        int first = 0;
        for (int i = 0; i < 100; ++i) first += (co_await rt::select_biased(a, b)).index() == 0;
        co_return first;
    }(arx, brx));
    EXPECT_EQ(biased, 100);
}

// Two producers, one consumer selecting each round, with a deadline branch that often wins:
// every message arrives exactly once and in order.
TEST_F(SelectTest, LosingBranchLosesNothing) {
    constexpr int kEach = 300;
    auto [atx, arx] = rt::bounded<int>(4);
    auto [btx, brx] = rt::bounded<int>(4);
    auto producer = [](rt::Sender<int> tx) -> rt::Task<void> {
        for (int i = 0; i < kEach; ++i) {
            co_await tx.send(i);
            if (i % 50 == 0) co_await rt::sleep(1ms);
        }
    };
    rt::spawn(runtime.executor(), producer(std::move(atx)));
    rt::spawn(runtime.executor(), producer(std::move(btx)));
    auto counts = run([](rt::Receiver<int> a, rt::Receiver<int> b) -> rt::Task<std::vector<int>> {
        std::vector<int> next(3, 0);
        bool a_open = true, b_open = true;
        while (a_open || b_open) {
            auto r = co_await rt::select(a, b, rt::after(50us));
            switch (r.index()) {
                case 0:
                    if (auto& v = std::get<0>(r)) EXPECT_EQ(*v, next[0]++);
                    else a_open = false;
                    break;
                case 1:
                    if (auto& v = std::get<1>(r)) EXPECT_EQ(*v, next[1]++);
                    else b_open = false;
                    break;
                default:
                    ++next[2];
            }
        }
        co_return next;
    }(std::move(arx), std::move(brx)));
    EXPECT_EQ(counts[0], kEach);
    EXPECT_EQ(counts[1], kEach);
}

// Already-ready sources race a ready deadline: when the deadline wins the message stays queued.
TEST_F(SelectTest, ReadyDeadlineLeavesMessageQueued) {
    auto [tx, rx] = rt::unbounded<int>();
    int deadline_wins = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(tx.try_send(i));
        auto r = run(rt::select(rx, rt::after(0s)));
        if (r.index() == 1) {
            ++deadline_wins;
            EXPECT_EQ(rx.try_recv(), std::optional<int>(i));
        } else {
            EXPECT_EQ(std::get<0>(r), std::optional<int>(i));
        }
        EXPECT_EQ(rx.size(), 0u);
    }
    EXPECT_GT(deadline_wins, 0);
    EXPECT_LT(deadline_wins, 200);
}

// A closed, drained channel is reported through its branch; watch and interval branches work.
TEST_F(SelectTest, ClosedWatchAndIntervalBranches) {
    auto [tx, rx] = rt::unbounded<int>();
    auto w = rt::watch<int>(0);
    auto iv = rt::interval(1h);
    run([](rt::Receiver<int>& rx, rt::WatchReceiver<int>& wrx, rt::Interval& iv) -> rt::Task<void> {
        // First tick of the interval is due at once.
        auto r = co_await rt::select_biased(rx, wrx, iv);
        EXPECT_EQ(r.index(), 2u);
        co_return;
    }(rx, w.rx, iv));

    // The select waits; the change arrives while it is suspended.
    auto sender = rt::spawn(runtime.executor(), [](rt::WatchSender<int>& s) -> rt::Task<void> {
        co_await rt::sleep(2ms);
        s.send(5);
    }(w.tx));
    auto r = run(rt::select_biased(rx, w.rx, iv));
    EXPECT_TRUE(run(sender.join()));
    ASSERT_EQ(r.index(), 1u);
    EXPECT_TRUE(std::get<1>(r));
    EXPECT_EQ(w.rx.get(), 5);

    { auto gone = std::move(tx); }
    auto closed = run(rt::select_biased(rx, w.rx, iv));
    ASSERT_EQ(closed.index(), 0u);
    EXPECT_EQ(std::get<0>(closed), std::nullopt);
}

// race: the first task to finish wins; the other is cancelled.
TEST_F(SelectTest, RaceTakesFirstFinisher) {
    auto slow = []() -> rt::Task<int> {
        co_await rt::sleep(1h);
        co_return 1;
    };
    auto fast = []() -> rt::Task<std::string> {
        co_await rt::sleep(1ms);
        co_return "fast";
    };
    auto r = run(rt::race(slow(), fast()));
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r), "fast");
}

}  // namespace
