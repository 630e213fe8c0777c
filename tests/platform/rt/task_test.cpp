#include "platform/rt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace {

class TaskTest : public ::testing::Test {
protected:
    template <class T>
    T run(rt::Task<T> task) {
        return rt::block_on(runtime, std::move(task));
    }
    rt::Runtime runtime{4};
};

rt::Task<int> fail_after_yield(std::string what) {
    co_await rt::yield_now();
    throw std::runtime_error(what);
}

// An exception escaping a spawned task is written to standard error, ends only that task and
// is reported through its join handle; the runtime and other tasks carry on.
TEST_F(TaskTest, ExceptionInTaskIsReportedAndContained) {
    testing::internal::CaptureStderr();
    auto failed = rt::spawn(runtime.executor(), fail_after_yield("engine exploded\nfake line"));
    auto ok = rt::spawn(runtime.executor(), []() -> rt::Task<int> { co_return 7; }());
    EXPECT_EQ(run(failed.join()), std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("task panicked: engine exploded\\nfake line\n"), std::string::npos) << err;
    EXPECT_EQ(run(ok.join()), std::optional<int>(7));

    testing::internal::CaptureStderr();
    auto failed_void = rt::spawn(runtime.executor(), []() -> rt::Task<void> {
        throw 42;  // not a std::exception
        co_return;
    }());
    EXPECT_FALSE(run(failed_void.join()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("task panicked"), std::string::npos);
}

// Any number of tasks wait for a task's end on copies of its handle, beside the one that joins
// it: none is woken before the end, each learns how it ended, and the value stays for the join.
TEST_F(TaskTest, WaitersSeeTheEndBesideTheJoin) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"completes", false}, Case{"throws", true}}) {
        SCOPED_TRACE(c.name);
        auto [go_tx, go_rx] = rt::bounded<bool>(1);
        auto task = rt::spawn(runtime.executor(), [](rt::Receiver<bool> go, bool fails) -> rt::Task<int> {
            (void)co_await go.recv();
            if (fails) throw std::runtime_error("ended abnormally");
            co_return 7;
        }(std::move(go_rx), c.fails));
        std::vector<rt::JoinHandle<bool>> waiters;
        for (int i = 0; i < 3; ++i) waiters.push_back(rt::spawn(runtime.executor(), task.wait()));
        auto joiner = rt::spawn(runtime.executor(), task.join());
        std::this_thread::sleep_for(5ms);
        for (const auto& w : waiters) EXPECT_FALSE(w.is_finished());
        EXPECT_FALSE(joiner.is_finished());

        testing::internal::CaptureStderr();
        EXPECT_TRUE(run(go_tx.send(true)));
        for (auto& w : waiters) EXPECT_EQ(run(w.join()), std::optional<bool>(!c.fails));
        EXPECT_EQ(run(joiner.join()), c.fails ? std::optional<std::optional<int>>(std::optional<int>())
                                              : std::optional<std::optional<int>>(7));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(run(task.wait()), !c.fails) << "a wait after the end answers at once";
    }
    EXPECT_FALSE(run(rt::JoinHandle<int>().wait()));
}

// Dropping a join handle does not cancel its task.
TEST_F(TaskTest, DroppedHandleDoesNotCancel) {
    auto [tx, rx] = rt::unbounded<int>();
    {
        auto handle = rt::spawn(runtime.executor(), [](rt::Sender<int> tx) -> rt::Task<void> {
            co_await rt::sleep(2ms);
            co_await tx.send(1);
        }(std::move(tx)));
    }
    EXPECT_EQ(run(rx.recv()), std::optional<int>(1));
}

TEST_F(TaskTest, BlockOnGivesValueOrRethrows) {
    EXPECT_EQ(run([]() -> rt::Task<std::string> { co_return "x"; }()), "x");
    EXPECT_THROW(run(fail_after_yield("no")), std::runtime_error);
    EXPECT_EQ(rt::block_on([]() -> rt::Task<int> { co_return 3; }()), 3);  // global runtime
}

TEST_F(TaskTest, TimeoutCancelsSlowTaskAndPassesFastOne) {
    auto slow = []() -> rt::Task<int> {
        co_await rt::sleep(1h);
        co_return 1;
    };
    EXPECT_EQ(run(rt::timeout(2ms, slow())), std::nullopt);
    EXPECT_EQ(run(rt::timeout(1h, []() -> rt::Task<int> { co_return 2; }())), std::optional<int>(2));
    EXPECT_FALSE(run(rt::timeout(1ms, rt::sleep(1h))));
    EXPECT_TRUE(run(rt::timeout(1h, rt::sleep(0ms))));
    EXPECT_THROW(run(rt::timeout(1h, fail_after_yield("inner"))), std::runtime_error);
}

// Ticks missed while the caller was busy come at once, one after another, each at its own
// scheduled instant; the schedule then continues one period apart.
constexpr auto kPeriod = 10ms;

TEST_F(TaskTest, IntervalBurstsAfterStall) {
    run([]() -> rt::Task<void> {
        auto iv = rt::interval(kPeriod);
        const auto start = iv.deadline();
        auto first = co_await iv.tick();
        EXPECT_EQ(first, start);  // at once

        std::this_thread::sleep_for(4 * kPeriod + kPeriod / 2);  // busy: ticks 1..4 missed
        const auto woke = rt::Clock::now();
        int overdue = 0;
        for (int k = 1; k <= 6; ++k) {
            auto t = co_await iv.tick();
            EXPECT_EQ(t, start + k * kPeriod);
            if (t < woke) ++overdue;
        }
        EXPECT_GE(overdue, 4);  // delivered back to back, none skipped
        EXPECT_GE(rt::Clock::now(), start + 6 * kPeriod);  // then back on schedule
    }());
}

TEST_F(TaskTest, IntervalRejectsZeroPeriod) {
    EXPECT_THROW(rt::interval(0ms), std::invalid_argument);
}

// Only one task holds the mutex at a time, even across suspension points inside.
TEST_F(TaskTest, AsyncMutexExcludes) {
    struct Shared {
        int counter = 0;
        bool inside = false;
    };
    rt::AsyncMutex<Shared> mutex;
    std::atomic<int> overlaps{0};
    std::vector<rt::JoinHandle<void>> handles;
    for (int t = 0; t < 8; ++t) {
        handles.push_back(rt::spawn(runtime.executor(), [](rt::AsyncMutex<Shared>& m, std::atomic<int>& overlaps) -> rt::Task<void> {
            for (int i = 0; i < 50; ++i) {
                auto g = co_await m.lock();
                if (g->inside) ++overlaps;
                g->inside = true;
                int seen = g->counter;
                co_await rt::yield_now();  // others run meanwhile and must wait
                g->counter = seen + 1;
                g->inside = false;
            }
        }(mutex, overlaps)));
    }
    for (auto& h : handles) EXPECT_TRUE(run(h.join()));
    EXPECT_EQ(overlaps.load(), 0);
    auto g = mutex.try_lock();
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)->counter, 400);
    EXPECT_FALSE(mutex.try_lock());
}

// A lock() abandoned by a time-out holds nothing afterwards.
TEST_F(TaskTest, AbandonedLockHoldsNothing) {
    rt::AsyncMutex<int> mutex(0);
    {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held);
        EXPECT_FALSE(run(rt::timeout(2ms, mutex.lock())).has_value());
    }
    auto g = run(rt::timeout(1h, mutex.lock()));
    EXPECT_TRUE(g.has_value());
}

}  // namespace
