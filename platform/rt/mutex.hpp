// Stand-in for the runtime's asynchronous mutex until the runtime lands (same names, subset only).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace platform::rt {

template <class T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        ~Guard() {
            if (m_) m_->m_.unlock();
        }
        T& operator*() const { return m_->value_; }
        T* operator->() const { return &m_->value_; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_;
    };

    template <class... Args>
    explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    std::optional<Guard> try_lock() {
        if (!m_.try_lock()) return std::nullopt;
        return Guard(this);
    }

private:
    std::mutex m_;
    T value_;
};

}  // namespace platform::rt
