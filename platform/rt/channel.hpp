// Multi-producer, single-consumer channels.
//
//   auto [tx, rx] = platform::rt::bounded<Event>(1024);
//   co_await tx.send(event);          // false once the receiver is gone; waits while full
//   while (auto ev = co_await rx.recv()) { ... }   // nullopt: every sender gone and drained
//
// Each copy of a Sender counts as a sender. The receiving side sees "closed" only once every
// sender is gone AND every queued message has been taken, so nothing sent is ever lost to a
// close. Senders see "closed" once the receiver is gone (or called close()); messages still
// queued then are dropped with the receiver.
#pragma once

#include "platform/rt/notify.hpp"

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::rt {

namespace detail {
template <class T>
struct ChanState {
    explicit ChanState(std::size_t capacity) : cap(capacity) {}

    std::mutex m;
    std::deque<T> queue;
    const std::size_t cap;
    std::size_t senders = 1;
    bool rx_closed = false;  // receiver gone or closed: sends fail
    WaiterList recv_waiters;
    WaiterList send_waiters;

    bool drained_and_closed() const { return queue.empty() && (senders == 0 || rx_closed); }
};
}  // namespace detail

enum class TrySendError { None, Full, Closed };

// The outcome of `try_send`: true when the message was queued.
struct TrySendResult {
    TrySendError error = TrySendError::None;
    explicit operator bool() const { return error == TrySendError::None; }
    bool full() const { return error == TrySendError::Full; }
    bool closed() const { return error == TrySendError::Closed; }
};

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChanState<T>> st) : st_(std::move(st)) {}
    Sender(const Sender& o) : st_(o.st_) {
        if (st_) {
            std::lock_guard lk(st_->m);
            ++st_->senders;
        }
    }
    Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
    Sender& operator=(const Sender& o) {
        if (this != &o) {
            Sender tmp(o);
            swap(tmp);
        }
        return *this;
    }
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            st_ = std::move(o.st_);
        }
        return *this;
    }
    ~Sender() { release(); }
    void swap(Sender& o) noexcept { st_.swap(o.st_); }

    // Queues `value`, waiting for room when the channel is bounded and full. False when the
    // receiver is gone (the value is dropped). Cancel-safe: a cancelled send queues nothing.
    Task<bool> send(T value) {
        auto st = st_;
        if (!st) co_return false;
        SendOp op{st.get(), &value};
        co_return co_await detail::wait_until_ready<bool>(op);
    }

    // Queues without waiting; the argument is moved from only when it was queued.
    TrySendResult try_send(T&& value) { return try_push(value); }
    TrySendResult try_send(const T& value) {
        T copy(value);
        return try_push(copy);
    }

    // Whether the receiver is gone (sends fail).
    bool is_closed() const {
        if (!st_) return true;
        std::lock_guard lk(st_->m);
        return st_->rx_closed;
    }
    // Whether both senders reach the same channel.
    bool same_channel(const Sender& o) const { return st_ == o.st_; }
    // An identity of the channel that does not keep it open.
    const void* channel_id() const { return st_.get(); }
    explicit operator bool() const { return st_ != nullptr; }

private:
    struct SendOp {
        detail::ChanState<T>* st;
        T* value;
        std::optional<bool> poll() {
            std::lock_guard lk(st->m);
            if (st->rx_closed) return false;
            if (st->queue.size() >= st->cap) return std::nullopt;
            st->queue.push_back(std::move(*value));
            st->recv_waiters.fire_all();
            return true;
        }
        void subscribe(const detail::NotifyPtr& n) {
            std::lock_guard lk(st->m);
            if (st->rx_closed || st->queue.size() < st->cap) n->fire();
            else st->send_waiters.add(n);
        }
        void unsubscribe(const detail::NotifyPtr& n) {
            std::lock_guard lk(st->m);
            st->send_waiters.remove(n);
        }
    };

    TrySendResult try_push(T& value) {
        if (!st_) return {TrySendError::Closed};
        std::lock_guard lk(st_->m);
        if (st_->rx_closed) return {TrySendError::Closed};
        if (st_->queue.size() >= st_->cap) return {TrySendError::Full};
        st_->queue.push_back(std::move(value));
        st_->recv_waiters.fire_all();
        return {};
    }

    void release() {
        if (!st_) return;
        {
            std::lock_guard lk(st_->m);
            if (--st_->senders == 0) st_->recv_waiters.fire_all();
        }
        st_.reset();
    }

    std::shared_ptr<detail::ChanState<T>> st_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChanState<T>> st) : st_(std::move(st)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            st_ = std::move(o.st_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next message, or nullopt once every sender is gone and the queue is drained.
    // Cancel-safe: a cancelled receive takes nothing.
    Task<std::optional<T>> recv() {
        if (!st_) co_return std::nullopt;
        co_return co_await detail::wait_until_ready<std::optional<T>>(*this);
    }

    // A queued message, if any, without waiting.
    std::optional<T> try_recv() {
        if (!st_) return std::nullopt;
        std::lock_guard lk(st_->m);
        return pop_locked();
    }

    // Stops senders from queueing more; queued messages can still be received.
    void close() {
        if (!st_) return;
        std::lock_guard lk(st_->m);
        st_->rx_closed = true;
        st_->send_waiters.fire_all();
        st_->recv_waiters.fire_all();
    }

    // Whether every sender is gone (or close() was called) and nothing is queued.
    bool is_closed() const {
        if (!st_) return true;
        std::lock_guard lk(st_->m);
        return st_->drained_and_closed();
    }
    std::size_t size() const {
        if (!st_) return 0;
        std::lock_guard lk(st_->m);
        return st_->queue.size();
    }
    explicit operator bool() const { return st_ != nullptr; }

    // Readiness protocol used by recv() and select: poll() takes a message or reports closed
    // (an engaged nullopt); it takes nothing when it returns an empty optional.
    std::optional<std::optional<T>> poll() {
        using Out = std::optional<std::optional<T>>;
        if (!st_) return Out(std::in_place);
        std::lock_guard lk(st_->m);
        if (auto v = pop_locked()) return Out(std::in_place, std::move(v));
        if (st_->senders == 0 || st_->rx_closed) return Out(std::in_place);
        return std::nullopt;
    }
    void subscribe(const detail::NotifyPtr& n) {
        if (!st_) {
            n->fire();
            return;
        }
        std::lock_guard lk(st_->m);
        if (!st_->queue.empty() || st_->senders == 0 || st_->rx_closed) n->fire();
        else st_->recv_waiters.add(n);
    }
    void unsubscribe(const detail::NotifyPtr& n) {
        if (!st_) return;
        std::lock_guard lk(st_->m);
        st_->recv_waiters.remove(n);
    }

private:
    std::optional<T> pop_locked() {
        if (st_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(st_->queue.front()));
        st_->queue.pop_front();
        st_->send_waiters.fire_all();
        return v;
    }

    void release() {
        if (!st_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        {
            std::lock_guard lk(st_->m);
            st_->rx_closed = true;
            dropped.swap(st_->queue);
            st_->send_waiters.fire_all();
        }
        st_.reset();
    }

    std::shared_ptr<detail::ChanState<T>> st_;
};

template <class T>
struct Channel {
    Sender<T> tx;
    Receiver<T> rx;
};

// A channel holding at most `capacity` queued messages (at least 1); senders wait for room.
template <class T>
Channel<T> bounded(std::size_t capacity) {
    auto st = std::make_shared<detail::ChanState<T>>(capacity == 0 ? 1 : capacity);
    return Channel<T>{Sender<T>(st), Receiver<T>(st)};
}

// A channel without a bound; sends never wait.
template <class T>
Channel<T> unbounded() {
    auto st = std::make_shared<detail::ChanState<T>>(std::numeric_limits<std::size_t>::max());
    return Channel<T>{Sender<T>(st), Receiver<T>(st)};
}

}  // namespace platform::rt
