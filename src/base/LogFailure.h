// A failure nobody up the call can act on, written to the log so it is not lost without a word.
#pragma once

#include "base/Log.h"
#include "base/Result.h"

#include <string>
#include <string_view>

namespace lumo::base {

// Writes "[lumo] <what> failed: <error>" when `result` is an error.
template <class T>
void log_failure(Logger& log, std::string_view what, const Result<T>& result) {
  if (result) return;
  std::string line = "[lumo] ";
  line += what;
  line += " failed: ";
  line += result.error().message();
  log.line(line);
}

}  // namespace lumo::base
