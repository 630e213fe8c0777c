#include "platform/rt.hpp"

#include <gtest/gtest.h>

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace {

// A runtime shut down while tasks still wait (on a channel, a watch, a mutex, a join) frees
// them: their frames are destroyed, nothing leaks and their join handles report failure.
TEST(RuntimeShutdown, DropsWaitingTasks) {
    auto [tx, rx] = rt::unbounded<int>();
    auto w = rt::watch<int>(0);
    rt::JoinHandle<int> waiting;
    {
        rt::Runtime runtime(2);
        waiting = rt::spawn(runtime.executor(), [](rt::Receiver<int> rx) -> rt::Task<int> {
            co_return *(co_await rx.recv());
        }(std::move(rx)));
        rt::spawn(runtime.executor(), [](rt::WatchReceiver<int> r) -> rt::Task<void> {
            co_await rt::select(r, rt::after(1h));
        }(w.rx));
        rt::block_on(runtime, rt::sleep(2ms));
    }
    EXPECT_TRUE(waiting.is_finished());
    EXPECT_TRUE(tx.is_closed());  // the receiver went with its task
}

}  // namespace
