// LUMO_ASSERT: for broken invariants of the program itself, never for outside input.
#pragma once

namespace lumo::base::detail {
[[noreturn]] void assert_failed(const char* cond, const char* why, const char* file, int line);
}

#define LUMO_ASSERT(cond, why) \
  ((cond) ? (void)0 : ::lumo::base::detail::assert_failed(#cond, why, __FILE__, __LINE__))
