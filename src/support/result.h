// Result<T>: a value or an Error, shaped like std::expected (which GCC 12
// does not offer in C++20). Result<void> carries only the error.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "support/error.h"

namespace rookvale {

// Holds either a value or an Error in one variant, and callers test ok() before they take either
// side. Both constructors are implicit, so a function can return a plain value or an Error
// directly. Calling value() on a failure, or error() on a success, breaks the precondition that
// the asserts state. The rvalue overloads move the value out, which is how move-only types leave a
// Result.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

// Success is the empty optional, so a default-constructed Status is ok.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *err_;
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace rookvale
