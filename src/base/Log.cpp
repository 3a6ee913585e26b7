#include "base/Log.h"

#include <cstdio>
#include <string>

namespace lumo::base {

namespace {

class StderrLogger final : public Logger {
 public:
  void line(std::string_view text) override {
    // One fwrite per line so lines of different threads do not interleave.
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
};

}  // namespace

Logger& Logger::standard() {
  static StderrLogger logger;
  return logger;
}

}  // namespace lumo::base
