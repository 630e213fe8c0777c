// A single-value watch channel: one sender publishes the latest value, any number of receivers
// read it and wait for changes.
//
//   auto [tx, rx] = platform::rt::watch<Snapshot>(Snapshot{});
//   tx.send(snap);                      // every receiver now sees a change
//   if (rx.has_changed()) { Snapshot s = *rx.borrow_and_update(); ... }
//   while (co_await rx.changed()) { ... }   // false once the sender is gone
//
// The value present when a receiver is made counts as already seen by it.
#pragma once

#include "platform/rt/notify.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace platform::rt {

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    mutable std::shared_mutex value_m;  // guards value; version changes under it too
    T value;
    std::atomic<std::uint64_t> version{0};
    std::atomic<bool> sender_alive{true};
    std::atomic<std::size_t> receivers{0};

    std::mutex waiters_m;
    WaiterList waiters;

    void notify_all() {
        std::lock_guard lk(waiters_m);
        waiters.fire_all();
    }
};
}  // namespace detail

// A read-locked view of the current value. Hold it briefly: the sender waits while it lives.
template <class T>
class WatchRef {
public:
    WatchRef(std::shared_lock<std::shared_mutex> lock, const T& value) : lock_(std::move(lock)), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
};

template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {
        if (st_) ++st_->receivers;
    }
    WatchReceiver(const WatchReceiver& o) : st_(o.st_), seen_(o.seen_) {
        if (st_) ++st_->receivers;
    }
    WatchReceiver(WatchReceiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
    WatchReceiver& operator=(WatchReceiver o) noexcept {
        std::swap(st_, o.st_);
        std::swap(seen_, o.seen_);
        return *this;
    }
    ~WatchReceiver() {
        if (st_) --st_->receivers;
    }

    // The current value under the read lock, without marking it seen.
    WatchRef<T> borrow() const {
        std::shared_lock lk(st_->value_m);
        return WatchRef<T>(std::move(lk), st_->value);
    }
    // The current value under the read lock, marking this version as seen.
    WatchRef<T> borrow_and_update() {
        std::shared_lock lk(st_->value_m);
        seen_ = st_->version.load();
        return WatchRef<T>(std::move(lk), st_->value);
    }
    // A copy of the current value, without marking it seen.
    T get() const { return T(*borrow()); }

    // Whether a value was published since this receiver last marked one as seen.
    bool has_changed() const { return st_->version.load() != seen_; }
    // Whether the sender is gone.
    bool is_closed() const { return !st_ || !st_->sender_alive.load(); }
    // Marks the current version as seen.
    void mark_seen() { seen_ = st_->version.load(); }

    // Waits for a value not yet seen and marks it seen: true; false once the sender is gone
    // and nothing new is left. Cancel-safe.
    Task<bool> changed() { co_return co_await detail::wait_until_ready<bool>(*this); }

    // Readiness protocol used by changed() and select.
    std::optional<bool> poll() {
        auto v = st_->version.load();
        if (v != seen_) {
            seen_ = v;
            return true;
        }
        if (!st_->sender_alive.load()) return false;
        return std::nullopt;
    }
    void subscribe(const detail::NotifyPtr& n) {
        std::lock_guard lk(st_->waiters_m);
        if (st_->version.load() != seen_ || !st_->sender_alive.load()) n->fire();
        else st_->waiters.add(n);
    }
    void unsubscribe(const detail::NotifyPtr& n) {
        std::lock_guard lk(st_->waiters_m);
        st_->waiters.remove(n);
    }

private:
    std::shared_ptr<detail::WatchState<T>> st_;
    std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    WatchSender(WatchSender&& o) noexcept : st_(std::move(o.st_)) {}
    WatchSender& operator=(WatchSender&& o) noexcept {
        if (this != &o) {
            release();
            st_ = std::move(o.st_);
        }
        return *this;
    }
    ~WatchSender() { release(); }

    // Publishes `value`. The value is stored even without receivers (a later subscribe() sees
    // it); the result tells whether any receiver is alive.
    bool send(T value) {
        send_replace(std::move(value));
        return st_->receivers.load() > 0;
    }
    // Publishes `value` and gives back the previous one.
    T send_replace(T value) {
        {
            std::unique_lock lk(st_->value_m);
            std::swap(st_->value, value);
            st_->version.fetch_add(1);
        }
        st_->notify_all();
        return value;
    }
    // Changes the value in place under the write lock; receivers see a change.
    template <class F>
    void send_modify(F&& modify) {
        {
            std::unique_lock lk(st_->value_m);
            std::forward<F>(modify)(st_->value);
            st_->version.fetch_add(1);
        }
        st_->notify_all();
    }

    WatchRef<T> borrow() const {
        std::shared_lock lk(st_->value_m);
        return WatchRef<T>(std::move(lk), st_->value);
    }
    // A new receiver; the current value counts as seen by it.
    WatchReceiver<T> subscribe() const {
        std::shared_lock lk(st_->value_m);
        return WatchReceiver<T>(st_, st_->version.load());
    }
    std::size_t receiver_count() const { return st_->receivers.load(); }
    // Whether every receiver is gone.
    bool is_closed() const { return st_->receivers.load() == 0; }

private:
    void release() {
        if (!st_) return;
        st_->sender_alive.store(false);
        st_->notify_all();
        st_.reset();
    }

    std::shared_ptr<detail::WatchState<T>> st_;
};

template <class T>
struct WatchChannel {
    WatchSender<T> tx;
    WatchReceiver<T> rx;
};

template <class T>
WatchChannel<T> watch(T initial) {
    auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return WatchChannel<T>{WatchSender<T>(st), WatchReceiver<T>(st, 0)};
}

}  // namespace platform::rt
