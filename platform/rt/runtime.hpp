// The asynchronous runtime: a pool of worker threads running C++20 coroutines (Boost.Asio),
// detached tasks with join handles, blocking entry for plain threads, sleeps and timeouts.
//
//   platform::rt::spawn(engine_loop(std::move(engine), std::move(events), std::move(cmds)));
//   auto value = platform::rt::block_on(compute());
//
// Every spawned task runs on its own strand: the task itself never runs on two threads at
// once, and everything it awaits together (timeouts, races) shares that strand.
#pragma once

#include "platform/rt/notify.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::rt {

using Clock = std::chrono::steady_clock;
using Executor = boost::asio::any_io_executor;

// A pool of worker threads sharing one io_context.
class Runtime {
public:
    // `threads` workers; 0 means one per core.
    explicit Runtime(std::size_t threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process-wide runtime, started on first use with one worker per core.
    static Runtime& global();

    Executor executor() { return ctx_.get_executor(); }
    boost::asio::io_context& context() { return ctx_; }
    std::size_t threads() const { return threads_.size(); }

    // Whether the calling thread is one of this runtime's workers.
    bool on_worker_thread() const;

    // Stops the workers and joins them; pending tasks are dropped. Called by the destructor.
    void shutdown();

private:
    boost::asio::io_context ctx_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::mutex shutdown_m_;
};

namespace detail {
// Writes the report of a task that ended with an exception to standard error.
void report_task_failure(std::string_view what);
// A uniformly random index below n (n > 0), from a per-thread generator.
std::size_t random_index(std::size_t n);
}  // namespace detail

// What `JoinHandle<T>::join` gives: the task's value, or nothing when the task failed (an
// exception escaped it, or the runtime dropped it). For tasks without a value: whether it
// completed normally.
template <class T>
using JoinResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {
template <class T>
class JoinState {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    void complete(Stored v) {
        std::lock_guard lk(m_);
        if (status_ != Running) return;
        value_.emplace(std::move(v));
        status_ = Done;
        waiters_.fire_all();
    }
    void fail() {
        std::lock_guard lk(m_);
        if (status_ != Running) return;
        status_ = Failed;
        waiters_.fire_all();
    }
    bool finished() const {
        std::lock_guard lk(m_);
        return status_ != Running;
    }
    // For JoinHandle::wait: whether the task completed normally, once it is over; takes nothing.
    std::optional<bool> poll_end() const {
        std::lock_guard lk(m_);
        if (status_ == Running) return std::nullopt;
        return status_ == Done;
    }

    // For wait_until_ready: yields the result once the task is over.
    std::optional<JoinResult<T>> poll() {
        std::lock_guard lk(m_);
        if (status_ == Running) return std::nullopt;
        using Out = std::optional<JoinResult<T>>;
        if constexpr (std::is_void_v<T>) {
            return Out(std::in_place, status_ == Done);
        } else {
            if (status_ == Done && value_) {
                Out r(std::in_place, std::move(*value_));
                value_.reset();
                return r;
            }
            return Out(std::in_place);
        }
    }
    void subscribe(const NotifyPtr& n) {
        std::lock_guard lk(m_);
        if (status_ != Running) n->fire();
        else waiters_.add(n);
    }
    void unsubscribe(const NotifyPtr& n) {
        std::lock_guard lk(m_);
        waiters_.remove(n);
    }

    // The end of the task as a source for wait_until_ready, beside the value's.
    struct End {
        JoinState& s;
        std::optional<bool> poll() { return s.poll_end(); }
        void subscribe(const NotifyPtr& n) { s.subscribe(n); }
        void unsubscribe(const NotifyPtr& n) { s.unsubscribe(n); }
    };

private:
    enum Status { Running, Done, Failed };
    mutable std::mutex m_;
    Status status_ = Running;
    std::optional<Stored> value_;
    WaiterList waiters_;
};
}  // namespace detail

// The handle of a spawned task. Dropping it never cancels the task. Copies share the task: one of
// them joins, the others may only wait for the end.
template <class T>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> st) : st_(std::move(st)) {}

    // Waits for the task to end. Gives its value (moved out: join once), or failure.
    Task<JoinResult<T>> join() {
        auto st = st_;
        if (!st) co_return JoinResult<T>{};
        co_return co_await detail::wait_until_ready<JoinResult<T>>(*st);
    }
    // Waits for the task to end without taking its value: any number of tasks may wait so, on
    // copies of the handle, beside the one that joins. Gives whether it completed normally; a
    // handle without a task gives false at once.
    Task<bool> wait() const {
        auto st = st_;
        if (!st) co_return false;
        typename detail::JoinState<T>::End end{*st};
        co_return co_await detail::wait_until_ready<bool>(end);
    }
    bool is_finished() const { return st_ && st_->finished(); }
    bool valid() const { return st_ != nullptr; }

private:
    std::shared_ptr<detail::JoinState<T>> st_;
};

namespace detail {
template <class T>
Task<void> run_spawned(Task<T> task, std::shared_ptr<JoinState<T>> st) {
    // When the runtime drops the task before it ends, joiners learn that it failed.
    struct DropGuard {
        JoinState<T>& s;
        ~DropGuard() { s.fail(); }
    } guard{*st};
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            st->complete(std::monostate{});
        } else {
            st->complete(co_await std::move(task));
        }
    } catch (const std::exception& e) {
        report_task_failure(e.what());
        st->fail();
    } catch (...) {
        report_task_failure("unknown exception");
        st->fail();
    }
}
}  // namespace detail

// Runs `task` detached on its own strand of `ex`. An exception escaping it is written to
// standard error and ends only this task; the join handle then reports failure.
template <class T>
JoinHandle<T> spawn(Executor ex, Task<T> task) {
    auto st = std::make_shared<detail::JoinState<T>>();
    boost::asio::co_spawn(boost::asio::make_strand(ex), detail::run_spawned<T>(std::move(task), st),
                          boost::asio::detached);
    return JoinHandle<T>(std::move(st));
}

// Same, on the global runtime.
template <class T>
JoinHandle<T> spawn(Task<T> task) {
    return spawn(Runtime::global().executor(), std::move(task));
}

// Runs `task` on `rt` and waits for its result from a plain thread (not a worker of `rt`).
// An exception escaping the task is rethrown here.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
    if (rt.on_worker_thread()) throw std::logic_error("block_on called from a runtime worker thread");
    auto fut = boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(task),
                                     boost::asio::use_future);
    return fut.get();
}

template <class T>
T block_on(Task<T> task) {
    return block_on(Runtime::global(), std::move(task));
}

// Suspends the calling task for `d`.
inline Task<void> sleep(Clock::duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

inline Task<void> sleep_until(Clock::time_point t) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, t);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Lets other work queued on the executor run before the task continues.
inline Task<void> yield_now() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// What `timeout` gives: the task's value, or nothing on time-out. For tasks without a value:
// whether the task completed in time.
template <class T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {
// Asio's co_spawn default-constructs the value when the task throws: carry it in an optional.
template <class T>
Task<std::optional<T>> as_optional_task(Task<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// Runs `task` with a time limit. On time-out the task is cancelled (its pending wait throws
// `operation_aborted`) and awaited; a value it still produced in that moment is returned rather
// than lost. An exception from the task before the limit is rethrown.
template <class T>
Task<TimeoutResult<T>> timeout(Clock::duration d, Task<T> task) {
    namespace ex = boost::asio::experimental;
    auto exec = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(exec, d);
    if constexpr (std::is_void_v<T>) {
        auto [order, e1, ec2] = co_await ex::make_parallel_group(
                                    boost::asio::co_spawn(exec, std::move(task), boost::asio::deferred),
                                    timer.async_wait(boost::asio::deferred))
                                    .async_wait(ex::wait_for_one(), boost::asio::use_awaitable);
        (void)ec2;
        if (!e1) co_return true;
        if (order[0] == 0) std::rethrow_exception(e1);
        co_return false;
    } else {
        auto [order, e1, v1, ec2] = co_await ex::make_parallel_group(
                                        boost::asio::co_spawn(exec, detail::as_optional_task(std::move(task)),
                                                              boost::asio::deferred),
                                        timer.async_wait(boost::asio::deferred))
                                        .async_wait(ex::wait_for_one(), boost::asio::use_awaitable);
        (void)ec2;
        if (!e1) co_return std::move(v1);
        if (order[0] == 0) std::rethrow_exception(e1);
        co_return TimeoutResult<T>(std::nullopt);
    }
}

}  // namespace platform::rt
