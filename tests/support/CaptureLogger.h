// A Logger that keeps its lines for the test to look at.
#pragma once

#include "base/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumo::testing {

class CaptureLogger final : public base::Logger {
 public:
  void line(std::string_view text) override {
    std::lock_guard guard(m_mutex);
    m_lines.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace lumo::testing
