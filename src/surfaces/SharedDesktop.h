// One connection to the window system for the threads that answer commands and the main thread:
// made on first use (again after a failed open), used by one caller at a time. The notch's
// workers keep connections of their own.
#pragma once

#include "base/Result.h"
#include "platform/Desktop.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumo::surfaces {

// Opens a connection to the desktop; an error without one (no display).
using DesktopOpener = std::function<Result<std::unique_ptr<platform::Desktop>>()>;

class SharedDesktop {
 public:
  explicit SharedDesktop(DesktopOpener open) : m_open(std::move(open)) {}

  // Runs `use` on the connection under its lock; false (and `use` not run) without one.
  bool with(const std::function<void(platform::Desktop&)>& use);
  // The monitors; none without a connection.
  std::vector<platform::MonitorInfo> monitors();

 private:
  DesktopOpener m_open;
  std::mutex m_mutex;
  std::unique_ptr<platform::Desktop> m_desk;
};

}  // namespace lumo::surfaces
