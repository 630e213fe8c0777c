// A value or an error of a given type: the result form of the REST client's operations.
//
// Unlike quandrel::Fallible (an error text, or json::Error for reading), the client's errors are
// records (ActionError, http::Error), and the runtime's coroutine plumbing needs a default value.
#pragma once

#include <utility>
#include <variant>

namespace quandrel::hypercore::http {

template <class T, class E>
class [[nodiscard]] Outcome {
public:
    // A default value (the coroutine plumbing of the runtime needs default-constructible results).
    Outcome() = default;
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Outcome(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

}  // namespace quandrel::hypercore::http
