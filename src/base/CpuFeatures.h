// What the processor the program runs on can do, for code that has a faster path where it can.
#pragma once

namespace lumo::base {

// Whether the processor has AVX2; false off x86-64. Asked of the processor once.
inline bool has_avx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

}  // namespace lumo::base
