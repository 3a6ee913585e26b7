// Waits, in real time, for what other threads and processes do: for tests of threads that can't
// run on a fake clock (a sound server's, a capture's) and of child programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumo::testing {

// How long a wait for something that will happen allows by default: what takes a moment on an
// idle machine can take many seconds on two cores shared with other test programs. A wait that
// holds returns as soon as it does, so only a failing test waits this long.
inline constexpr std::chrono::milliseconds kEventuallyLimit = std::chrono::seconds(30);

// True once `done` holds; false when `limit` of real time passed first. It looks again after
// 1 ms, then less and less often, up to every 20 ms, so that a long wait leaves the machine to
// the programs it waits for.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lumo::testing
