// Result<T>: std::expected<T, Error> that must not be dropped, and the TRY / MUST helpers.
#pragma once

#include "base/Error.h"

#include <expected>
#include <utility>

namespace lumo::base {

// g++ 12 does not warn on a discarded std::expected; this thin subclass is [[nodiscard]].
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}

  // Without this, comparing two Results picks std::expected's value comparison and recurses.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<T, Error>&>(a) == static_cast<const std::expected<T, Error>&>(b);
  }
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Result() = default;
  Result(Error error) : std::expected<void, Error>(std::unexpect, std::move(error)) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<void, Error>&>(a) ==
           static_cast<const std::expected<void, Error>&>(b);
  }
};

namespace detail {
template <class T>
T release_value(Result<T>&& result) {
  return std::move(*result);
}
inline void release_value(Result<void>&&) {}
[[noreturn]] void must_failed(const Error& error, const char* expr, const char* file, int line);
}  // namespace detail

}  // namespace lumo::base

namespace lumo {
// Every group uses these two; spelling base:: at each of thousands of uses helps nobody.
using base::Error;
using base::Result;
}  // namespace lumo

// TRY(expr): evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                                           \
  ({                                                                                        \
    auto&& lumo_try_result_ = (expr);                                                       \
    if (!lumo_try_result_) return ::lumo::base::Error(std::move(lumo_try_result_).error()); \
    ::lumo::base::detail::release_value(std::move(lumo_try_result_));                       \
  })

// MUST(expr): for a Result that cannot fail here; say why next to every use.
#define MUST(expr)                                                                             \
  ({                                                                                           \
    auto&& lumo_must_result_ = (expr);                                                         \
    if (!lumo_must_result_)                                                                    \
      ::lumo::base::detail::must_failed(lumo_must_result_.error(), #expr, __FILE__, __LINE__); \
    ::lumo::base::detail::release_value(std::move(lumo_must_result_));                         \
  })
