// SIGINT and SIGTERM, heard on the runtime's threads, as a request to end the program.
#pragma once

#include <functional>
#include <memory>

namespace lumo::base {
class Runtime;
}

namespace lumo::shell::detail {

class ExitSignals {
 public:
  // `on_signal` gets "SIGINT" or "SIGTERM", for each signal, on a runtime thread.
  ExitSignals(base::Runtime& runtime, std::function<void(const char* name)> on_signal);
  // Stops listening; `on_signal` is not called after.
  ~ExitSignals();

 private:
  struct State;
  // Waits for the next signal, and again after each one.
  static void listen(const std::shared_ptr<State>& state);
  std::shared_ptr<State> m_state;
};

}  // namespace lumo::shell::detail
