/*
 * Drains an X connection's event queue, then sleeps in poll on the connection's socket and an
 * eventfd until either is ready. Other threads wake or stop the loop through that eventfd, so open
 * must succeed before run starts. The stop flag is never cleared, so a stopped loop can't run
 * again.
 */
#include "platform/detail/X11EventLoop.h"

#include "platform/detail/X11Library.h"

#include <fmt/format.h>

#include <X11/extensions/XInput2.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumo::platform::detail {

X11EventLoop::~X11EventLoop() {
  if (m_wake >= 0) ::close(m_wake);
}

Result<void> X11EventLoop::open(std::string_view owner) {
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake < 0) return Error::from_errno("eventfd", owner, errno);
  return {};
}

void X11EventLoop::run(const X11Display& x, std::mutex* display_mutex,
                       const std::function<void(XEvent&)>& handle) {
  Display* display = x.get();
  std::array<pollfd, 2> fds{{{ConnectionNumber(display), POLLIN, 0}, {m_wake, POLLIN, 0}}};
  while (!m_stopping.load() && !x.dead()) {
    {
      // Without a mutex this lock is empty; with one, it is released before poll so other threads
      // can use the connection during the sleep.
      std::unique_lock lock =
          display_mutex ? std::unique_lock(*display_mutex) : std::unique_lock<std::mutex>();
      while (!m_stopping.load() && !x.dead() && x11().pending(display) > 0) {
        XEvent event;
        x11().next_event(display, &event);
        // Runs with display_mutex held, so a handler that locks it again would deadlock.
        handle(event);
      }
    }
    if (m_stopping.load()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      // The count only wakes the loop: the watch's own state says what to do.
      (void)!::read(m_wake, &count, sizeof count);
    }
  }
}

void X11EventLoop::wake() {
  const std::uint64_t one = 1;
  // A full counter still wakes the loop.
  (void)!::write(m_wake, &one, sizeof one);
}

void X11EventLoop::stop() {
  // Set before the wake, so the woken loop finds it.
  m_stopping.store(true);
  wake();
}

Result<int> xinput_22_opcode(const X11Display& x, std::string_view owner) {
  int opcode = 0, event = 0, error = 0;
  if (!x11().query_extension(x.get(), "XInputExtension", &opcode, &event, &error))
    return Error("the display has no XInput extension");
  // In goes the version asked for, out comes the server's answer: 2.1 is refused, 2.2 passes.
  int major = 2, minor = 2;
  if (x11().xi_query_version(x.get(), &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return Error(fmt::format("the display's XInput is {}.{}; {} needs 2.2", major, minor, owner));
  return opcode;
}

}  // namespace lumo::platform::detail
