// A value or an error text: the result form of the signing and encoding helpers.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quandrel::hypercore::utils {

struct Error {
    std::string message;
};

// Holds either a T or an Error. Both constructors are implicit, so a function can return either
// one directly.
template <class T>
class Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Check has_value first: on an Error, value and the dereference operators throw
    // std::bad_variant_access through std::get.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    // The reverse holds here: calling this on a success throws.
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace quandrel::hypercore::utils
