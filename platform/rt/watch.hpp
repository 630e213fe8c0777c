// Stand-in for the runtime's watch channel until the runtime lands (same names, subset only).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace platform::rt {

namespace detail {
template <class T>
struct WatchState {
    explicit WatchState(T v) : value(std::move(v)) {}
    std::mutex m;
    T value;
};
}  // namespace detail

template <class T>
class WatchReceiver {
public:
    WatchReceiver() = default;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
    T get() const {
        std::lock_guard lk(st_->m);
        return st_->value;
    }

private:
    std::shared_ptr<detail::WatchState<T>> st_;
};

template <class T>
class WatchSender {
public:
    WatchSender() = default;
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
    WatchSender(WatchSender&&) = default;
    WatchSender& operator=(WatchSender&&) = default;
    void send(T v) {
        std::lock_guard lk(st_->m);
        st_->value = std::move(v);
    }

private:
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
    return WatchChannel<T>{WatchSender<T>(st), WatchReceiver<T>(st)};
}

}  // namespace platform::rt
