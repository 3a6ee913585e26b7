// The thread loop of an input watch that has an X connection of its own: it reads the
// connection's events as they come and sleeps in poll between them, until it is stopped or the
// server goes away. Any thread can wake it (to look at the queue again) or stop it.
#pragma once

#include "base/Result.h"
#include "platform/detail/X11Display.h"

#include <X11/Xlib.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>

namespace lumo::platform::detail {

class X11EventLoop {
 public:
  X11EventLoop() = default;
  X11EventLoop(const X11EventLoop&) = delete;
  X11EventLoop& operator=(const X11EventLoop&) = delete;
  ~X11EventLoop();

  // Makes the loop's wake-up counter; `owner` names the watch in the error.
  Result<void> open(std::string_view owner);
  // Hands each event of `x` to `handle` until stop() or the server's end. With `display_mutex`,
  // the queue is read under it: another thread that uses the connection holds it, then wakes
  // the loop, since events it read into the queue meanwhile would not wake the poll.
  void run(const X11Display& x, std::mutex* display_mutex, const std::function<void(XEvent&)>& handle);
  void wake();
  void stop();

 private:
  int m_wake = -1;
  std::atomic<bool> m_stopping{false};
};

// The display's XInput opcode, when it has XInput 2.2 (raw events reach every client that selected
// them, during grabs too); `owner` names the watch that needs it in the error.
Result<int> xinput_22_opcode(const X11Display& x, std::string_view owner);

}  // namespace lumo::platform::detail
