// The outcome of a database operation: its value, or the database's error message.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velmora_app::db {

// A failed database operation. `message` is DuckDB's own text for the failure.
struct Error {
    std::string message;

    const std::string& what() const { return message; }
};

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can end in a plain `return
    // value;` or `return error;`. The index names the alternative to fill, so the choice does not
    // depend on what T converts to.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Precondition: ok(). Where asserts are compiled out, std::get still checks the state and
    // throws std::bad_variant_access on a failed result.
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    // Picked for a temporary or a std::move'd Result, so a move-only T can be taken out.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    // failed_ marks the failure, not the text: an Error with an empty message still gives ok() ==
    // false.
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(!ok());
        return error_;
    }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace velmora_app::db
