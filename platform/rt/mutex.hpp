// An asynchronous mutex around a value: waiting for it suspends the task, never a worker.
//
//   platform::rt::AsyncMutex<std::optional<EngineHandle>> slot;
//   auto guard = co_await slot.lock();
//   if (*guard) ...
#pragma once

#include "platform/rt/notify.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::rt {

// Hands out exclusive access to value_ through a Guard that frees the lock when destroyed. lock()
// goes through wait_until_ready: LockOp polls try_lock(), subscribes if that fails and polls again
// once fired. Ownership is the locked_ flag, so m_ is held only for short steps, never across a
// suspension. Guards keep a plain pointer, so the mutex must outlive them.
template <class T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Needs a guard that still holds the lock: after unlock() or a move, m_ is null.
        T& operator*() const { return m_->value_; }
        T* operator->() const { return &m_->value_; }
        // Releases the lock early.
        void unlock() {
            // Clearing m_ before release() makes a second unlock(), or the destructor after it, do
            // nothing.
            if (m_) std::exchange(m_, nullptr)->release();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_;
    };

    template <class... Args>
    explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock. Cancel-safe: a cancelled lock() holds nothing.
    Task<Guard> lock() {
        LockOp op{this};
        co_return co_await detail::wait_until_ready<Guard>(op);
    }
    std::optional<Guard> try_lock() {
        std::lock_guard lk(m_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

private:
    struct LockOp {
        AsyncMutex* mx;
        std::optional<Guard> poll() { return mx->try_lock(); }
        void subscribe(const detail::NotifyPtr& n) {
            std::lock_guard lk(mx->m_);
            // The lock may have been freed since the failed poll; firing at once avoids a wait
            // that no release() would end.
            if (!mx->locked_) n->fire();
            else mx->waiters_.add(n);
        }
        void unsubscribe(const detail::NotifyPtr& n) {
            std::lock_guard lk(mx->m_);
            mx->waiters_.remove(n);
        }
    };

    void release() {
        std::lock_guard lk(m_);
        locked_ = false;
        // Wakes all waiters, but the first to poll takes the lock and the others subscribe again,
        // so arrival order is not kept.
        waiters_.fire_all();
    }

    std::mutex m_;
    bool locked_ = false;
    detail::WaiterList waiters_;
    T value_;
};

}  // namespace platform::rt
