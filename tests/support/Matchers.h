// Matchers and helpers for Result<T> in tests.
#pragma once

#include "base/Result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace lumo::testing {

MATCHER(IsOk, "is ok") {
  if (arg) return true;
  *result_listener << "error: " << arg.error().message();
  return false;
}

MATCHER_P(HasValue, expected, "holds the value " + ::testing::PrintToString(expected)) {
  if (!arg) {
    *result_listener << "error: " << arg.error().message();
    return false;
  }
  return ::testing::ExplainMatchResult(::testing::Eq(expected), *arg, result_listener);
}

MATCHER_P(FailsWith, text, "fails with \"" + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << arg.error().message();
  return arg.error().message() == std::string(text);
}

MATCHER_P(FailsContaining, text, "fails with a message containing \"" + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "is ok";
    return false;
  }
  *result_listener << "error: " << arg.error().message();
  return arg.error().message().find(text) != std::string::npos;
}

}  // namespace lumo::testing

#define LUMO_CONCAT_INNER(a, b) a##b
#define LUMO_CONCAT(a, b) LUMO_CONCAT_INNER(a, b)

// ASSIGN_OR_FAIL(auto x, expr): unwraps a Result or fails the test (ASSERT semantics).
#define ASSIGN_OR_FAIL(decl, expr) ASSIGN_OR_FAIL_IMPL(LUMO_CONCAT(lumo_aof_, __LINE__), decl, expr)
#define ASSIGN_OR_FAIL_IMPL(tmp, decl, expr)                          \
  auto tmp = (expr);                                                  \
  ASSERT_TRUE(tmp.has_value()) << "error: " << tmp.error().message(); \
  decl = std::move(*tmp)
