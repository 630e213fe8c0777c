// A value or the error of why there is none.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quandrel {

// The result of an operation that can fail: either a value or the error. The error is a message
// by default; the JSON reader's results carry a placed error instead (json::Result).
template <class T, class E = std::string>
class [[nodiscard]] Fallible {
public:
    Fallible(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    // An error of its own type converts implicitly; a plain message goes through failure() so
    // that a text can never be taken for a value of a Fallible<std::string>.
    Fallible(E error) requires(!std::is_same_v<E, std::string>) : error_(std::move(error)) {}  // NOLINT
    static Fallible failure(E error) {
        Fallible f;
        f.error_ = std::move(error);
        return f;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Empty (default) when ok().
    const E& error() const { return error_; }

private:
    Fallible() = default;
    std::optional<T> value_;
    E error_{};
};

}  // namespace quandrel
