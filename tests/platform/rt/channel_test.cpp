#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace {

class ChannelTest : public ::testing::Test {
protected:
    template <class T>
    T run(rt::Task<T> task) {
        return rt::block_on(runtime, std::move(task));
    }
    rt::Runtime runtime{4};
};

// The receiver sees every queued message after the last sender is gone, then "closed".
TEST_F(ChannelTest, ReceiverDrainsBeforeClosed) {
    for (bool is_bounded : {false, true}) {
        SCOPED_TRACE(is_bounded ? "bounded" : "unbounded");
        auto [tx, rx] = is_bounded ? rt::bounded<std::string>(8) : rt::unbounded<std::string>();
        auto got = run([](rt::Sender<std::string> tx, rt::Receiver<std::string> rx) -> rt::Task<std::vector<std::string>> {
            auto tx2 = tx;  // a second sender: the channel stays open while either lives
            EXPECT_TRUE(co_await tx.send("a"));
            EXPECT_TRUE(co_await tx2.send("b"));
            EXPECT_TRUE(tx2.try_send(std::string("c")));
            { auto gone = std::move(tx); }
            EXPECT_FALSE(rx.is_closed());
            { auto gone = std::move(tx2); }
            EXPECT_FALSE(rx.is_closed());  // still three queued
            std::vector<std::string> out;
            while (auto v = co_await rx.recv()) out.push_back(*v);
            EXPECT_TRUE(rx.is_closed());
            EXPECT_EQ(co_await rx.recv(), std::nullopt);  // stays closed
            co_return out;
        }(std::move(tx), std::move(rx)));
        EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    }
}

// A receiver already waiting on an empty channel wakes with "closed" when the last sender goes.
TEST_F(ChannelTest, WaitingReceiverWakesOnLastSenderDrop) {
    auto [tx, rx] = rt::unbounded<int>();
    auto waiter = rt::spawn(runtime.executor(), [](rt::Receiver<int> rx) -> rt::Task<int> {
        int n = 0;
        while (co_await rx.recv()) ++n;
        co_return n;
    }(std::move(rx)));
    run([](rt::Sender<int> tx) -> rt::Task<void> {
        co_await tx.send(1);
        co_await rt::sleep(2ms);
        co_await tx.send(2);
    }(std::move(tx)));  // the sender is dropped with the task's frame
    EXPECT_EQ(run(waiter.join()), 2);
}

// Senders see "closed" once the receiver is gone, including one waiting for room.
TEST_F(ChannelTest, SendersSeeClosedReceiver) {
    auto [tx, rx] = rt::bounded<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    auto blocked = rt::spawn(runtime.executor(), [](rt::Sender<int> tx) -> rt::Task<bool> {
        co_return co_await tx.send(2);  // full: waits
    }(tx));
    run(rt::sleep(5ms));
    EXPECT_FALSE(blocked.is_finished());
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_EQ(run(blocked.join()), std::optional<bool>(false));
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(tx.try_send(3).closed());
    EXPECT_FALSE(run(tx.send(4)));
}

// A bounded channel holds at most its capacity; a sender waits until the receiver takes one.
TEST_F(ChannelTest, BoundedBackPressure) {
    auto [tx, rx] = rt::bounded<int>(2);
    auto producer = rt::spawn(runtime.executor(), [](rt::Sender<int> tx) -> rt::Task<int> {
        int sent = 0;
        for (int i = 0; i < 5; ++i)
            if (co_await tx.send(i)) ++sent;
        co_return sent;
    }(tx));
    // The producer fills the channel, then stays suspended in its third send.
    for (int i = 0; i < 1000 && rx.size() < 2; ++i) run(rt::sleep(1ms));
    run(rt::sleep(5ms));
    EXPECT_EQ(rx.size(), 2u);
    EXPECT_FALSE(producer.is_finished());
    EXPECT_TRUE(tx.try_send(99).full());

    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(*run(rx.recv()));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(run(producer.join()), std::optional<int>(5));
}

// try_send moves from its argument only when the message was queued.
TEST_F(ChannelTest, TrySendKeepsValueWhenFull) {
    auto [tx, rx] = rt::bounded<std::unique_ptr<int>>(1);
    auto a = std::make_unique<int>(1);
    auto b = std::make_unique<int>(2);
    EXPECT_TRUE(tx.try_send(std::move(a)));
    EXPECT_TRUE(tx.try_send(std::move(b)).full());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(*b, 2);
}

// Many producers on a small bounded channel: nothing lost, each producer's order kept.
TEST_F(ChannelTest, ManyProducersNothingLost) {
    constexpr int kProducers = 4, kEach = 500;
    auto [tx, rx] = rt::bounded<std::pair<int, int>>(8);
    for (int p = 0; p < kProducers; ++p) {
        rt::spawn(runtime.executor(), [](rt::Sender<std::pair<int, int>> tx, int p) -> rt::Task<void> {
            for (int i = 0; i < kEach; ++i) co_await tx.send({p, i});
        }(tx, p));
    }
    { auto gone = std::move(tx); }
    auto next = run([](rt::Receiver<std::pair<int, int>> rx) -> rt::Task<std::vector<int>> {
        std::vector<int> next(kProducers, 0);
        while (auto v = co_await rx.recv()) {
            EXPECT_EQ(v->second, next[v->first]) << "producer " << v->first;
            next[v->first] = v->second + 1;
        }
        co_return next;
    }(std::move(rx)));
    EXPECT_EQ(next, std::vector<int>(kProducers, kEach));
}

// A receive abandoned by a time-out takes nothing from the channel.
TEST_F(ChannelTest, TimedOutReceiveTakesNothing) {
    auto [tx, rx] = rt::unbounded<int>();
    EXPECT_EQ(run(rt::timeout(2ms, rx.recv())), std::nullopt);
    ASSERT_TRUE(tx.try_send(7));
    EXPECT_EQ(run(rx.recv()), std::optional<int>(7));
}

// close() stops new sends but the queue can still be drained.
TEST_F(ChannelTest, ReceiverCloseLetsQueueDrain) {
    auto [tx, rx] = rt::unbounded<int>();
    ASSERT_TRUE(tx.try_send(1));
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(tx.try_send(2).closed());
    EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
    EXPECT_EQ(run(rx.recv()), std::nullopt);
}

}  // namespace
