/*
 * Uses the runtime's templates together in small coroutines (channels, select, interval, watch,
 * mutex, timeout, race, spawn and join) and runs each coroutine to its end with block_on. A
 * signature that no longer fits breaks the build, and a wrong result fails one of the three tests.
 */
#include "platform/rt.hpp"
#include <gtest/gtest.h>
namespace rt = platform::rt;
using namespace std::chrono_literals;
namespace {
rt::Task<int> forty_two() { co_return 42; }
rt::Task<void> nothing() { co_return; }
rt::Task<int> sel_deadline() {
  auto [tx, rx] = rt::bounded<int>(2);
  // Nothing is sent and tx stays alive, so only the timer can win: index 1.
  auto s = co_await rt::select(rx, rt::after(1ms));
  co_return (int)s.index();
}
rt::Task<int> sel_tick() {
  auto [tx, rx] = rt::bounded<int>(2);
  auto iv = rt::interval(std::chrono::milliseconds(10));
  // The first tick is due at once; taking it here makes select wait for the next.
  co_await iv.tick();
  auto s = co_await rt::select(rx, iv);
  co_return (int)s.index();
}
rt::Task<int> all() {
  auto [tx, rx] = rt::bounded<int>(2);
  auto [utx, urx] = rt::unbounded<std::string>();
  co_await tx.send(1);
  (void)tx.try_send(2);
  auto v = co_await rx.recv();
  (void)rx.try_recv();
  auto w = rt::watch<int>(0);
  w.tx.send(3);
  (void)co_await w.rx.changed();
  rt::AsyncMutex<int> m(5);
  { auto g = co_await m.lock(); *g += 1; }
  auto t = co_await rt::timeout(std::chrono::milliseconds(5), forty_two());
  auto t2 = co_await rt::timeout(std::chrono::milliseconds(5), nothing());
  auto r = co_await rt::race(forty_two(), nothing());
  (void)t; (void)t2; (void)r;
  auto h = rt::spawn(co_await boost::asio::this_coro::executor, forty_two());
  auto j = co_await h.join();
  co_await rt::sleep(std::chrono::milliseconds(1));
  // v is 1, the first value sent, and j is 42.
  co_return *v + *j;
}
}
TEST(RtCompile, Smoke) { EXPECT_EQ(rt::block_on(all()), 43); }
TEST(RtCompile, Deadline) { EXPECT_EQ(rt::block_on(sel_deadline()), 1); }
TEST(RtCompile, Tick) { EXPECT_EQ(rt::block_on(sel_tick()), 1); }
