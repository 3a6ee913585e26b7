// Running one git command beside another: two independent reads of a large work tree (its status
// and a diff) take the time of the slower one instead of both.
#pragma once

#include "base/Log.h"
#include "base/Thread.h"

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace lumo::workspace::detail {

// Starts `work` on a thread of its own; take() waits for it and gives its result. When no thread
// can be started, take() runs the work itself. The object must be taken before it goes.
template <class T>
class Beside {
 public:
  Beside(std::string name, std::function<T()> work, base::Logger& log) : m_work(std::move(work)) {
    try {
      m_thread = base::spawn_named(
          std::move(name), [this] { m_result.emplace(m_work()); }, log);
    } catch (const std::system_error&) {
      // No thread: take() runs the work.
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() {
    if (m_thread.joinable()) m_thread.join();
  }

  T take() {
    if (m_thread.joinable()) m_thread.join();
    if (!m_result) m_result.emplace(m_work());  // no thread, or its work failed to finish
    return std::move(*m_result);
  }

 private:
  std::function<T()> m_work;
  std::optional<T> m_result;
  std::thread m_thread;
};

}  // namespace lumo::workspace::detail
