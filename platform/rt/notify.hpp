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
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

namespace detail {

class Notify;

// Per io_context record of the coroutines suspended on a Notify. Such a coroutine is owned by
// its Notify alone (not by the io_context), so when the context shuts down this service drops
// them, destroying their frames just as the context drops its own pending handlers.
class WaitRegistry : public boost::asio::execution_context::service {
public:
    using key_type = WaitRegistry;
    static inline boost::asio::execution_context::id id;

    explicit WaitRegistry(boost::asio::execution_context& ctx) : service(ctx) {}

    void add(Notify* n) {
        std::lock_guard lk(m_);
        waiting_.insert(n);
    }
    void remove(Notify* n) {
        std::lock_guard lk(m_);
        waiting_.erase(n);
    }
    inline void shutdown() override;

private:
    std::mutex m_;
    std::unordered_set<Notify*> waiting_;
};

class Notify : public std::enable_shared_from_this<Notify> {
public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify() {
        if (waker_ && registry_) registry_->remove(this);
    }

    // Marks the signal fired and resumes the waiter, if one is suspended. Idempotent.
    void fire() {
        std::unique_ptr<WakerBase> w;
        {
            std::lock_guard lk(m_);
            if (fired_) return;
            fired_ = true;
            w = take_waker_locked();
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
                auto ex = boost::asio::get_associated_executor(handler);
                self->registry_ = &boost::asio::use_service<WaitRegistry>(
                    boost::asio::query(ex, boost::asio::execution::context));
                self->registry_->add(self);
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

    friend class WaitRegistry;

    void cancel() {
        std::unique_ptr<WakerBase> w;
        {
            std::lock_guard lk(m_);
            w = take_waker_locked();
        }
        if (w) w->wake(boost::asio::error::operation_aborted);
    }

    std::unique_ptr<WakerBase> take_waker_locked() {
        if (waker_ && registry_) registry_->remove(this);
        return std::move(waker_);
    }

    // Called by the registry at shutdown: drops the suspended coroutine without resuming it.
    std::unique_ptr<WakerBase> abandon() {
        std::lock_guard lk(m_);
        return std::move(waker_);
    }

    mutable std::mutex m_;
    bool fired_ = false;
    std::unique_ptr<WakerBase> waker_;
    WaitRegistry* registry_ = nullptr;
};

inline void WaitRegistry::shutdown() {
    // Dropping a coroutine runs its destructors, which may release other waiting coroutines:
    // repeat until none is left.
    for (;;) {
        std::vector<std::shared_ptr<Notify>> pending;
        {
            std::lock_guard lk(m_);
            for (Notify* n : waiting_)
                if (auto p = n->weak_from_this().lock()) pending.push_back(std::move(p));
            waiting_.clear();
        }
        if (pending.empty()) return;
        for (auto& n : pending) n->abandon().reset();
    }
}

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
