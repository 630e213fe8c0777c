// A value or the message of why there is none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quandrel {

// The result of an operation that can fail with a message: either a value or the message.
template <class T>
class [[nodiscard]] Fallible {
public:
    Fallible(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    static Fallible failure(std::string message) {
        Fallible f;
        f.error_ = std::move(message);
        return f;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    // Empty when ok().
    const std::string& error() const { return error_; }

private:
    Fallible() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace quandrel
