#include "base/Thread.h"

#include <fmt/format.h>

#include <exception>
#include <pthread.h>

namespace lumo::base {

static std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a panic";
  }
}

std::thread spawn_named(std::string name, std::function<void()> body, PanicHandler on_panic, Logger& log) {
  return std::thread([name = std::move(name), body = std::move(body), on_panic = std::move(on_panic), &log] {
    // Linux keeps 15 bytes of a thread name; a longer name makes the call fail, so cut it.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    try {
      body();
    } catch (...) {
      std::string text = describe_current_exception();
      if (on_panic)
        on_panic(name, text);
      else
        log.line(fmt::format("[lumo] thread {} panicked: {}", name, text));
    }
  });
}

}  // namespace lumo::base
