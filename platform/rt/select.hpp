// Waiting on several sources at once.
//
// `select` takes channel receivers, watch receivers, intervals and deadlines (`after(d)`) and
// completes with exactly one of them, as a variant indexed by argument position:
//
//   auto r = co_await platform::rt::select(event_rx, cmd_rx);
//   if (r.index() == 0) { std::optional<Event>& ev = std::get<0>(r); ... }   // nullopt: closed
//
// Each round polls the branches starting at a random one (`select_biased`: always in argument
// order, the first ready branch wins). Polling takes a message only from the branch that wins,
// so the other branches lose nothing: their messages stay queued for the next call. While no
// branch is ready the task is suspended until one may be.
//
// Branch outputs: Receiver<T> -> std::optional<T> (nullopt: closed and drained);
// WatchReceiver<T> -> bool (as changed()); Interval -> the tick's instant; after(d) -> monostate.
//
// `race` runs whole tasks concurrently and gives the first one to finish; the others are
// cancelled and their results discarded, so race only tasks whose abandonment loses nothing.
#pragma once

#include "platform/rt/channel.hpp"
#include "platform/rt/interval.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/watch.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform::rt {

// A select branch that becomes ready at an instant.
struct Deadline {
    Clock::time_point at;
};
inline Deadline after(Clock::duration d) { return Deadline{Clock::now() + d}; }
inline Deadline at(Clock::time_point t) { return Deadline{t}; }

namespace detail {

template <class T>
struct RecvBranch {
    using output = std::optional<T>;
    Receiver<T>* rx;
    std::optional<output> poll() { return rx->poll(); }
    void subscribe(const NotifyPtr& n, const Executor&) { rx->subscribe(n); }
    void unsubscribe(const NotifyPtr& n) { rx->unsubscribe(n); }
};

template <class T>
struct ChangedBranch {
    using output = bool;
    WatchReceiver<T>* rx;
    std::optional<output> poll() { return rx->poll(); }
    void subscribe(const NotifyPtr& n, const Executor&) { rx->subscribe(n); }
    void unsubscribe(const NotifyPtr& n) { rx->unsubscribe(n); }
};

// Branches that become ready at an instant: a timer fires the signal.
struct TimedBranchBase {
    std::optional<boost::asio::steady_timer> timer;
    void arm(const NotifyPtr& n, const Executor& ex, Clock::time_point when) {
        timer.emplace(ex, when);
        timer->async_wait([n](boost::system::error_code ec) {
            if (!ec) n->fire();
        });
    }
    void disarm() { timer.reset(); }
};

struct TickBranch : TimedBranchBase {
    using output = Clock::time_point;
    Interval* iv;
    explicit TickBranch(Interval* i) : iv(i) {}
    std::optional<output> poll() { return iv->poll(); }
    void subscribe(const NotifyPtr& n, const Executor& ex) { arm(n, ex, iv->deadline()); }
    void unsubscribe(const NotifyPtr&) { disarm(); }
};

struct DeadlineBranch : TimedBranchBase {
    using output = std::monostate;
    Clock::time_point when;
    explicit DeadlineBranch(Clock::time_point t) : when(t) {}
    std::optional<output> poll() {
        if (Clock::now() < when) return std::nullopt;
        return std::monostate{};
    }
    void subscribe(const NotifyPtr& n, const Executor& ex) { arm(n, ex, when); }
    void unsubscribe(const NotifyPtr&) { disarm(); }
};

template <class T>
RecvBranch<T> as_branch(Receiver<T>& rx) {
    return RecvBranch<T>{&rx};
}
template <class T>
ChangedBranch<T> as_branch(WatchReceiver<T>& rx) {
    return ChangedBranch<T>{&rx};
}
inline TickBranch as_branch(Interval& iv) { return TickBranch(&iv); }
inline DeadlineBranch as_branch(Deadline d) { return DeadlineBranch(d.at); }

template <class... Bs>
using SelectResult = std::variant<typename Bs::output...>;

template <std::size_t I, class Tuple, class Out>
bool poll_one(Tuple& branches, std::optional<Out>& out) {
    if (auto r = std::get<I>(branches).poll()) {
        out.emplace(std::in_place_index<I>, std::move(*r));
        return true;
    }
    return false;
}

template <class Tuple, class Out, std::size_t... I>
bool poll_at(Tuple& branches, std::size_t index, std::optional<Out>& out, std::index_sequence<I...>) {
    bool hit = false;
    ((index == I ? (void)(hit = poll_one<I>(branches, out)) : void()), ...);
    return hit;
}

// Registers one signal with every branch for the time of one wait.
template <class Tuple>
class Subscription {
public:
    Subscription(Tuple& branches, NotifyPtr notify, const Executor& ex) : branches_(branches), notify_(std::move(notify)) {
        std::apply([this, &ex](auto&... b) { (b.subscribe(notify_, ex), ...); }, branches_);
    }
    ~Subscription() {
        std::apply([this](auto&... b) { (b.unsubscribe(notify_), ...); }, branches_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    Tuple& branches_;
    NotifyPtr notify_;
};

// One polling round: the first ready branch from `start` on, wrapping around.
template <class Out, class Tuple>
std::optional<Out> poll_round(Tuple& branches, std::size_t start) {
    constexpr std::size_t N = std::tuple_size_v<Tuple>;
    std::optional<Out> out;
    for (std::size_t k = 0; k < N; ++k) {
        if (poll_at(branches, (start + k) % N, out, std::make_index_sequence<N>{})) break;
    }
    return out;
}

template <bool Random, class... Bs>
Task<SelectResult<Bs...>> select_impl(Bs... bs) {
    using Out = SelectResult<Bs...>;
    using Tuple = std::tuple<Bs...>;
    constexpr std::size_t N = sizeof...(Bs);
    static_assert(N > 0, "select needs at least one branch");
    Tuple branches(std::move(bs)...);
    const Executor ex = co_await boost::asio::this_coro::executor;
    const NotifyPtr notify = std::make_shared<Notify>();
    for (;;) {
        std::optional<Out> out = poll_round<Out>(branches, Random ? random_index(N) : 0);
        if (out) co_return std::move(*out);
        notify->reset();
        Subscription<Tuple> sub(branches, notify, ex);
        co_await notify->wait();
    }
}

// A task's value carried in an optional (void as monostate), which co_spawn can default-construct.
template <class T>
Task<std::optional<std::monostate>> as_value_task(Task<void> t) {
    co_await std::move(t);
    co_return std::monostate{};
}

template <class T>
Task<std::optional<T>> as_value_task(Task<T> t) {
    co_return std::optional<T>(co_await std::move(t));
}

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

// Completes with the first ready branch, polling from a random start each round.
template <class... Args>
auto select(Args&&... args) {
    return detail::select_impl<true>(detail::as_branch(std::forward<Args>(args))...);
}

// Completes with the first ready branch, polling in argument order each round.
template <class... Args>
auto select_biased(Args&&... args) {
    return detail::select_impl<false>(detail::as_branch(std::forward<Args>(args))...);
}

// Runs the tasks concurrently; gives the result of the first to finish (by position) and
// cancels the others. An exception from the winner is rethrown.
template <class... Ts>
Task<std::variant<detail::ValueOf<Ts>...>> race(Task<Ts>... tasks) {
    namespace ex = boost::asio::experimental;
    using Out = std::variant<detail::ValueOf<Ts>...>;
    auto exec = co_await boost::asio::this_coro::executor;
    auto results = co_await ex::make_parallel_group(
                       boost::asio::co_spawn(exec, detail::as_value_task<Ts>(std::move(tasks)), boost::asio::deferred)...)
                       .async_wait(ex::wait_for_one(), boost::asio::use_awaitable);
    // results: (completion order, e0, v0, e1, v1, ...)
    std::size_t winner = std::get<0>(results)[0];
    std::optional<Out> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (winner != I) return;
                if (auto& e = std::get<1 + 2 * I>(results)) std::rethrow_exception(e);
                out.emplace(std::in_place_index<I>, std::move(*std::get<2 + 2 * I>(results)));
            }(),
            ...);
    }(std::index_sequence_for<Ts...>{});
    co_return std::move(*out);
}

}  // namespace platform::rt
