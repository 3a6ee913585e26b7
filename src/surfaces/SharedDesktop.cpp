#include "surfaces/SharedDesktop.h"

namespace lumo::surfaces {

bool SharedDesktop::with(const std::function<void(platform::Desktop&)>& use) {
  std::lock_guard lock(m_mutex);
  if (!m_desk && m_open) {
    auto opened = m_open();
    // No display now: the callers go without, and the next use tries again.
    if (opened) m_desk = std::move(*opened);
  }
  if (!m_desk) return false;
  use(*m_desk);
  return true;
}

std::vector<platform::MonitorInfo> SharedDesktop::monitors() {
  std::vector<platform::MonitorInfo> found;
  // Without a connection there is no monitor to answer.
  (void)with([&found](platform::Desktop& desk) { found = desk.monitors(); });
  return found;
}

}  // namespace lumo::surfaces
