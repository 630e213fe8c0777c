/*
 * Runs one io_context on a fixed set of threads from construction until shutdown(). Each worker
 * marks itself in tl_current, which lets block_on() refuse a call from inside the pool.
 */
#include "platform/rt/runtime.hpp"

#include "platform/log.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace platform::rt {

namespace {
thread_local const Runtime* tl_current = nullptr;
}

Runtime::Runtime(std::size_t threads) {
    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Without this guard run() would return as soon as it found no work, ending the workers early.
    work_.emplace(ctx_.get_executor());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            tl_current = this;
            ctx_.run();
            tl_current = nullptr;
        });
    }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
    static Runtime runtime;
    return runtime;
}

bool Runtime::on_worker_thread() const { return tl_current == this; }

void Runtime::shutdown() {
    std::lock_guard lk(shutdown_m_);
    work_.reset();
    ctx_.stop();
    for (auto& t : threads_) {
        if (!t.joinable()) continue;
        // Shutting down from inside a task (a worker ending the process): that thread cannot
        // join itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    // Leaves nothing to join when the destructor calls shutdown() again.
    threads_.clear();
}

namespace detail {

void report_task_failure(std::string_view what) {
    std::string line = "task panicked: " + log::escape(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::size_t random_index(std::size_t n) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    // Both bounds are inclusive: n = 3 gives 0 to 2, while n = 0 would wrap n - 1 around.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

}  // namespace detail
}  // namespace platform::rt
