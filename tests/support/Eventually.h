// Waits, in real time, for what other threads do: for tests of threads that can't run on a fake
// clock (a sound server's, a capture's).
#pragma once

#include <chrono>
#include <thread>

namespace lumo::testing {

// True once `done` holds; false when `limit` of real time passed first.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lumo::testing
