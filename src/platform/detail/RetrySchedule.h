// The wait schedule shared by the retrying opens and renames: 1 ms, doubling, at most 50 ms
// per wait, until a deadline on the monotonic clock. The deadline is tested before each wait,
// so the last attempt may come up to one wait after it.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"

#include <algorithm>
#include <chrono>

namespace lumo::platform::detail {

// Runs `attempt` until it succeeds, fails with an error `retryable` refuses, or the time is up.
template <class Attempt, class Retryable>
auto retry_with_backoff(base::Clock& clock, std::chrono::milliseconds limit, Attempt attempt,
                        Retryable retryable) -> decltype(attempt()) {
  const auto deadline = clock.mono_now() + limit;
  std::chrono::milliseconds wait(1);
  while (true) {
    auto result = attempt();
    if (result || !retryable(result.error()) || clock.mono_now() >= deadline) return result;
    clock.sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace lumo::platform::detail
