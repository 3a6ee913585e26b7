// Diagnostic lines on standard error. Every line goes through a Logger so tests can capture them;
// the component prefix ("[lumo] ", "[secrets] ", ...) is part of the line.
#pragma once

#include <string_view>

namespace lumo::base {

class Logger {
 public:
  virtual ~Logger() = default;
  // Writes one line; the line end is added here.
  virtual void line(std::string_view text) = 0;

  // The process's standard error stream. Stateless, so sharing it is safe.
  static Logger& standard();
};

}  // namespace lumo::base
