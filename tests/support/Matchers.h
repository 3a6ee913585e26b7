// Matchers and helpers for Result<T> (and the expected values whose error is a kinded one) in tests.
#pragma once

#include "base/KindedError.h"
#include "base/Result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace lumo::testing {

// The text of a failed result's error, whichever error type it holds.
inline const std::string& error_text(const base::Error& error) { return error.message(); }
template <class Kind>
const std::string& error_text(const base::KindedError<Kind>& error) {
  return error.message;
}

MATCHER(IsOk, "is ok") {
  if (arg) return true;
  *result_listener << "error: " << ::lumo::testing::error_text(arg.error());
  return false;
}

MATCHER_P(HasValue, expected, "holds the value " + ::testing::PrintToString(expected)) {
  if (!arg) {
    *result_listener << "error: " << ::lumo::testing::error_text(arg.error());
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::Eq(expected), *arg, result_listener);
}

MATCHER_P(FailsWith, text, "fails with \"" + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << ::lumo::testing::error_text(arg.error());
  return ::lumo::testing::error_text(arg.error()) == std::string(text);
}

MATCHER_P(FailsContaining, text, "fails with a message containing \"" + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << ::lumo::testing::error_text(arg.error());
  return ::lumo::testing::error_text(arg.error()).find(text) != std::string::npos;
}

}  // namespace lumo::testing

#define LUMO_CONCAT_INNER(a, b) a##b
#define LUMO_CONCAT(a, b) LUMO_CONCAT_INNER(a, b)

// ASSIGN_OR_FAIL(auto x, expr): unwraps a Result or fails the test (ASSERT semantics).
#define ASSIGN_OR_FAIL(decl, expr) ASSIGN_OR_FAIL_IMPL(LUMO_CONCAT(lumo_aof_, __LINE__), decl, expr)
#define ASSIGN_OR_FAIL_IMPL(tmp, decl, expr)                                             \
  auto tmp = (expr);                                                                     \
  ASSERT_TRUE(tmp.has_value()) << "error: " << ::lumo::testing::error_text(tmp.error()); \
  decl = std::move(*tmp)
