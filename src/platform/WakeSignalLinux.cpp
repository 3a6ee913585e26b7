#include "platform/WakeSignal.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumo::platform {

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (m_fd >= 0) ::close(m_fd);
}

void WakeSignal::raise() {
  const std::uint64_t one = 1;
  // An eventfd write of 1 fails only past its counter's limit, which these writes never reach.
  if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
}

bool WakeSignal::raised() const {
  if (m_fd < 0) return false;
  pollfd item{m_fd, POLLIN, 0};
  return ::poll(&item, 1, 0) > 0;
}

}  // namespace lumo::platform
