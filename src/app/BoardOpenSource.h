// What last opened or closed the tasks board, for the board's analytics: "notch_icon" at rest;
// the menu ("menu") and the progress shortcut ("hotkey") name themselves just before they toggle
// the board, and the board's announcement takes the name back to rest.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace lumo::app {

class BoardOpenSource {
 public:
  void set(std::string source) {
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
  }
  // The source, put back to "notch_icon".
  std::string take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_source, std::string(kAtRest));
  }

 private:
  static constexpr const char* kAtRest = "notch_icon";
  std::mutex m_mutex;
  std::string m_source = kAtRest;
};

}  // namespace lumo::app
