// A one-waiter wake-up signal for coroutines: the building block of every waiting operation of
// the runtime (channel receive and send, watch changes, the async mutex, select).
//
// A coroutine registers a Notify with whatever it waits on, then awaits `wait()`. Whoever makes
// progress possible calls `fire()`, which resumes the waiter through its own executor (never
// inline on the firing thread). Waiting is cancellable: a cancelled wait completes with
// `operation_aborted` (thrown by the awaitable) and consumes nothing.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

namespace detail {

class Notify : public std::enable_shared_from_this<Notify> {
public:
    // Marks the signal fired and resumes the waiter, if one is suspended. Idempotent.
    void fire() {
        std::unique_ptr<WakerBase> w;
        {
            std::lock_guard lk(m_);
            if (fired_) return;
            fired_ = true;
            w = std::move(waker_);
        }
        if (w) w->wake({});
    }

    // Re-arms the signal before the next registration round.
    void reset() {
        std::lock_guard lk(m_);
        fired_ = false;
    }

    bool fired() const {
        std::lock_guard lk(m_);
        return fired_;
    }

    // Completes once the signal is fired (at once when it already is).
    Task<void> wait() {
        // The frame keeps this object alive; the initiation captures a plain pointer only
        // (a lambda capturing a shared_ptr here was released twice by g++ 12's coroutine code).
        const auto keep = shared_from_this();
        Notify* const self = keep.get();
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(boost::system::error_code)>(
            [self](auto handler) {
                using H = decltype(handler);
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                std::unique_lock lk(self->m_);
                if (self->fired_) {
                    lk.unlock();
                    Waker<H>(std::move(handler)).wake({});
                    return;
                }
                if (slot.is_connected()) {
                    slot.assign([weak = self->weak_from_this()](boost::asio::cancellation_type) {
                        if (auto s = weak.lock()) s->cancel();
                    });
                }
                self->waker_ = std::make_unique<Waker<H>>(std::move(handler));
            },
            boost::asio::use_awaitable);
    }

private:
    struct WakerBase {
        virtual ~WakerBase() = default;
        virtual void wake(boost::system::error_code ec) = 0;
    };
    template <class H>
    struct Waker final : WakerBase {
        explicit Waker(H&& h) : handler(std::move(h)) {}
        void wake(boost::system::error_code ec) override {
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
        }
        H handler;
    };

    void cancel() {
        std::unique_ptr<WakerBase> w;
        {
            std::lock_guard lk(m_);
            w = std::move(waker_);
        }
        if (w) w->wake(boost::asio::error::operation_aborted);
    }

    mutable std::mutex m_;
    bool fired_ = false;
    std::unique_ptr<WakerBase> waker_;
};

using NotifyPtr = std::shared_ptr<Notify>;

// A list of registered waiters; the owner guards it with its own mutex.
class WaiterList {
public:
    void add(const NotifyPtr& n) { list_.push_back(n); }
    void remove(const NotifyPtr& n) {
        auto it = std::find(list_.begin(), list_.end(), n);
        if (it != list_.end()) {
            *it = std::move(list_.back());
            list_.pop_back();
        }
    }
    // Wakes every registered waiter; each removes itself once it has woken.
    void fire_all() {
        for (auto& n : list_) n->fire();
    }
    bool empty() const { return list_.empty(); }

private:
    std::vector<NotifyPtr> list_;
};

// Waits until `source.poll()` yields a value. `source` offers
//   std::optional<R> poll();                       // takes the value only when it returns one
//   void subscribe(const NotifyPtr&);              // fires the signal once poll may succeed
//   void unsubscribe(const NotifyPtr&);
template <class R, class Source>
Task<R> wait_until_ready(Source& source) {
    if (auto r = source.poll()) co_return std::move(*r);
    auto notify = std::make_shared<Notify>();
    for (;;) {
        notify->reset();
        source.subscribe(notify);
        struct Unsub {
            Source& s;
            const NotifyPtr& n;
            ~Unsub() { s.unsubscribe(n); }
        };
        {
            Unsub guard{source, notify};
            co_await notify->wait();
        }
        if (auto r = source.poll()) co_return std::move(*r);
    }
}

}  // namespace detail
}  // namespace platform::rt
