// The one result type of the project: a fallible operation returns either its value or an error
// value. Errors are plain values (usually an enumeration with its message template beside it);
// exceptions are reserved for broken invariants (see check.h).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.h"

namespace quorvela::base {

template <typename E>
struct Err {
  E error;
};

template <typename E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> e) : state_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    QV_CHECK(ok(), "value() of an error result");
    return std::get<0>(state_);
  }
  const T& value() const& {
    QV_CHECK(ok(), "value() of an error result");
    return std::get<0>(state_);
  }
  T&& value() && {
    QV_CHECK(ok(), "value() of an error result");
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    QV_CHECK(!ok(), "error() of a successful result");
    return std::get<1>(state_);
  }
  const E& error() const& {
    QV_CHECK(!ok(), "error() of a successful result");
    return std::get<1>(state_);
  }
  E&& error() && {
    QV_CHECK(!ok(), "error() of a successful result");
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

}  // namespace quorvela::base
